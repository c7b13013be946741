/*
 * Offers the bundle's localisations in two views: a sheet that changes the interface language and
 * a pane that only lists them. Both take their rows from the static languages method, which marks
 * the current one. In the sheet, viewDidLoad fills the table, a row change reaches
 * setSelectionIndex, which switches the change button on or off, and applyLanguageChange stores
 * the code and ends the sheet with OK. Cancelling ends it with nothing stored. Table rows and
 * languages_ share one order, so a row number is an index into the list.
 */
#include "preferences/LanguagesController.h"

#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/UserDefaults.h"
#include "preferences/GeneralModel.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace korvex {

namespace {

// The English name of a localisation identifier; none when QLocale does not know it.
std::optional<QString> englishName(const QString& identifier) {
    const QLocale locale(identifier);
    // QLocale falls back to the C locale for an identifier it cannot resolve, so that language
    // stands for no match.
    if (locale.language() == QLocale::C) return std::nullopt;
    QString name = QLocale::languageToString(locale.language());
    // Only an identifier with more than a language part gets the territory added: "en" gives
    // "English", "pt-BR" gives "Portuguese (Brazil)".
    if (identifier.contains('_') || identifier.contains('-'))
        name += " (" + QLocale::territoryToString(locale.territory()) + ")";
    return name;
}

}  // namespace

LanguagesController::LanguagesController(QObject* parent) : appkit::ViewController(parent) {}

LanguagesController::~LanguagesController() = default;

// Keeps the bundle's order and leaves out identifiers without an English name. Each row joins the
// English and the native name, so "en" reads "English - English". Codes are compared whole: a
// current code of "en" does not mark "en-US".
std::vector<LanguagesController::Language> LanguagesController::languages(const foundation::Bundle& bundle,
                                                                           const QString& currentCode) {
    std::vector<Language> list;
    for (const auto& localization : bundle.localizations()) {
        const QString code = QString::fromStdString(localization);
        const auto english = englishName(code);
        if (!english) continue;
        const QString native = GeneralModel::nativeLanguageName(code);
        const QString name = native.isEmpty() ? *english : *english + " - " + native;
        list.push_back({code, name, code == currentCode});
    }
    return list;
}

void LanguagesController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("languages");
    view->setFixedSize(320, 300);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel(appkit::Strings::localized("settings.language.title"), view);
    auto font = title->font();
    font.setBold(true);
    title->setFont(font);
    auto* table = new QListWidget(view);
    table->setObjectName("tableView");
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(appkit::Strings::localized("settings.language.cancel"), view);
    cancel->setObjectName("cancelButton");
    auto* change = new QPushButton(appkit::Strings::localized("settings.language.change"), view);
    change->setObjectName("changeButton");
    change->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(change);
    column->addWidget(title);
    column->addWidget(table, 1);
    column->addLayout(buttons);
    tableView_ = table;
    changeButton_ = change;
    cancelButton_ = cancel;
    // Qt reports row -1 when no row is current; it becomes an empty selection.
    connect(table, &QListWidget::currentRowChanged, this, [this](int row) {
        setSelectionIndex(row < 0 ? std::nullopt : std::optional<int>(row));
    });
    connect(change, &QPushButton::clicked, this, [this] { applyLanguageChange(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelLanguageChange(); });
    setView(view);
}

void LanguagesController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    loadLanguages();
}

void LanguagesController::loadLanguages() {
    const QString current = QString::fromStdString(AppPreferences::makeStandard().preferredLanguageCode());
    languages_ = languages(foundation::Bundle::main(), current);
    if (!tableView_) return;
    tableView_->clear();
    for (const auto& language : *languages_) {
        auto* item = new QListWidgetItem(language.selected ? "✓ " + language.name : language.name, tableView_);
        // The row's text carries a tick and two names, so the plain code is kept beside it as item
        // data.
        item->setData(Qt::UserRole, language.code);
    }
    changeButton_->setEnabled(enableChangeButton_);
}

void LanguagesController::setSelectionIndex(std::optional<int> index) {
    selection_ = index;
    if (!index || !languages_ || *index < 0 || *index >= static_cast<int>(languages_->size())) return;
    // The language in use cannot be chosen again: if it stands in row 1, that row disables the
    // button, while rows 0 and 2 enable it.
    enableChangeButton_ = !(*languages_)[static_cast<std::size_t>(*index)].selected;
    if (changeButton_) changeButton_->setEnabled(enableChangeButton_);
}

void LanguagesController::applyLanguageChange() {
    // The index is checked again here, so a call without a valid selection stores nothing and
    // leaves the sheet open.
    if (!selection_ || !languages_ || *selection_ < 0 || *selection_ >= static_cast<int>(languages_->size())) return;
    const auto& language = (*languages_)[static_cast<std::size_t>(*selection_)];
    // Stored before the sheet ends, so the pane reads the new code in its completion.
    (void)foundation::UserDefaults::standard().set("AppPreference.preferredLanguageCode", language.code.toStdString());
    endSheet(appkit::modalResponseOK);
}

void LanguagesController::cancelLanguageChange() { endSheet(appkit::modalResponseCancel); }

// A sheet attached to a parent window is ended through that parent, with the code that
// languageSheetEnded later tests; a sheet without a parent ends its own session. Nothing happens
// when the view is not loaded or has no window.
void LanguagesController::endSheet(int returnCode) {
    auto* sheet = isViewLoaded() ? window() : nullptr;
    if (!sheet) return;
    if (auto* parent = sheet->sheetParent()) {
        parent->endSheet(sheet, returnCode);
    } else if (sheet->isSheet()) {
        sheet->endSheetSession(returnCode);
    }
}

// The list is read once, while the view is built, and no signal of the table is connected:
// selecting a row stores nothing, and a later language change does not move the tick in this view.
void LanguagesViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("languagesPane");
    auto* column = new QVBoxLayout(view);
    auto* title = new QLabel(appkit::Strings::localized("settings.language.title"), view);
    auto* table = new QListWidget(view);
    table->setObjectName("tableView");
    const QString current = QString::fromStdString(AppPreferences::makeStandard().preferredLanguageCode());
    for (const auto& language : LanguagesController::languages(foundation::Bundle::main(), current))
        new QListWidgetItem(language.selected ? "✓ " + language.name : language.name, table);
    column->addWidget(title);
    column->addWidget(table, 1);
    tableView_ = table;
    setView(view);
}

}  // namespace korvex
