#pragma once

#include "appkit/TabViewController.h"
#include "foundation/NotificationCenter.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QToolButton>

#include <optional>

namespace korvex {

// The preferences window's content: one pane per tab item, a bar of item buttons above.
// The window takes the selected item's label as its title and each pane's own size, keeping
// its top edge where it was. The Protocols item carries a warning dot while a packet-tunnel
// extension is not installed.
class PreferencesViewController final : public appkit::TabViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferencesViewController)
public:
    struct Item {
        const char* sceneIdentifier;
        const char* labelKey;
        const char* image;
    };
    // Protocols sits at index 1: the openers select it by index.
    static const QList<Item>& items();
    static constexpr int protocolsIndex = 1;
    static constexpr double resizeDuration = 0.2;
    static constexpr const char* installedBadge = "NSAdvanced";
    static constexpr const char* notInstalledBadge = "PreferencesProtocolDot";

    explicit PreferencesViewController(QObject* parent = nullptr);
    ~PreferencesViewController() override;

    QString tabLabel(int index) const;
    QToolButton* tabButton(int index) const { return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr; }
    // The image name the Protocols item shows now.
    QString protocolBadge() const { return protocolBadge_; }
    std::optional<QSize> tabViewSize(int index) const;

    void updateProtocolBadge();
    // The window size that shows the selected pane at its own size below the bar.
    QSize windowSizeFor(QSize paneSize) const;
    QSize selectedWindowSize();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void tabViewWillSelectItem(int index) override;
    void tabViewDidSelectItem(int index) override;

private:
    void resizeWindowTo(QSize paneSize);

    QList<QPointer<QToolButton>> buttons_;
    QPointer<QWidget> bar_;
    QHash<const appkit::ViewController*, QSize> tabViewSizes_;
    QString protocolBadge_;
    foundation::ObserverToken extensionObserver_;  // last: gone before the rest
};

}  // namespace korvex
