/*
 * Builds a titled column with one button for each tab that entries() returns. A click does not
 * switch pages itself: it posts the tab on the default notification center. loadView() also stores
 * each button with its tab in buttons_, which is what entry() searches.
 */
#include "shell/MenuPage.h"

#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "foundation/NotificationCenter.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace korvex {

namespace {

// The tab bar's icons are drawn in one colour; here they take the entries' text colour.
QIcon menuIcon(const QPixmap& source, const QColor& colour) {
    // A missing image gives an empty icon, so the button shows its text alone.
    if (source.isNull()) return {};
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // SourceIn replaces the colour but keeps the image's alpha: a pixel that was half transparent
    // ends as the text colour, still half transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    // Keeps the logical size of a high-density image: 36 pixels at ratio 2 still count as 18.
    result.setDevicePixelRatio(source.devicePixelRatio());
    return QIcon(result);
}

}  // namespace

MenuPage::MenuPage(QObject* parent) : BaseViewController(parent) {}

MenuPage::~MenuPage() = default;

std::vector<MenuPage::Tab> MenuPage::entries() {
    std::vector<Tab> tabs;
    for (int raw = 0; raw < AppMainViewController::tabCount; ++raw) {
        // The result is dereferenced at once, so each raw value from 0 to tabCount - 1 must name a
        // tab.
        const Tab tab = *AppMainViewController::tabFromRaw(raw);
        // Tab::Tabs stands for this menu page, so listing it would only lead back here.
        if (tab != Tab::Tabs) tabs.push_back(tab);
    }
    return tabs;
}

// Gives null for Tab::Tabs, which has no button, and for any tab before loadView() has run.
QPushButton* MenuPage::entry(Tab tab) const {
    for (const auto& [shown, button] : buttons_)
        if (shown == tab) return button;
    return nullptr;
}

void MenuPage::loadView() {
    auto* view = new QWidget;
    view->setObjectName("menuPage");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);
    auto* title = new QLabel(appkit::Strings::localized("menu.page.title"), view);
    title->setObjectName("menuTitle");
    auto font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    column->addWidget(title);
    column->addSpacing(6);
    for (const Tab tab : entries()) {
        // The tab's name makes up the text key, the button's object name and the image name, so
        // renaming a tab means renaming its string and its image as well.
        const QString name = QString::fromUtf8(AppMainViewController::tabName(tab).data());
        auto* button = new QPushButton(appkit::Strings::localized("menu.entry." + name), view);
        button->setObjectName("menuEntry" + name);
        button->setIcon(menuIcon(appkit::Image::named("Tab" + name), button->palette().color(QPalette::ButtonText)));
        button->setIconSize({18, 18});
        button->setMinimumHeight(36);
        button->setStyleSheet("text-align: left; padding-left: 10px;");
        column->addWidget(button);
        connect(button, &QPushButton::clicked, this, [tab] {
            foundation::NotificationCenter::defaultCenter().post(std::string(AppMainViewController::AppShowController),
                                                                 tab);
        });
        buttons_.emplace_back(tab, button);
    }
    // The stretch takes the spare height, which keeps the entries together at the top.
    column->addStretch(1);
    setView(view);
}

}  // namespace korvex
