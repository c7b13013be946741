#pragma once

#include <QKeySequence>
#include <QMenu>

#include <functional>

namespace appkit {

// A menu of commands. Each item carries an identifier (its action's object name), so code
// and tests find it whatever its localised title. Just before the menu opens, its update
// handler may enable or disable items, as AppKit's menu validation does.
class Menu final : public QMenu {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Menu)
public:
    explicit Menu(const QString& title, QWidget* parent = nullptr);
    ~Menu() override;

    QAction* addItem(const QString& identifier, const QString& title, std::function<void()> action,
                     const QKeySequence& keyEquivalent = {});
    QAction* item(const QString& identifier) const;

    void setUpdateHandler(std::function<void(Menu&)> handler) { updateHandler_ = std::move(handler); }
    void menuNeedsUpdate();

private:
    std::function<void(Menu&)> updateHandler_;
};

}  // namespace appkit
