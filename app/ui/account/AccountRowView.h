#pragma once

#include "foundation/VPNAccount.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace korvex {

// One VPN account in the picker: its user name, its status line and a status image or the
// mark of the account in use.
class AccountRowView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountRowView)
public:
    static constexpr int rowHeight = 52;
    // The design's purple (0.263, 0.133, 0.375) in whole 8-bit steps, as a style sheet carries it.
    static QColor nameColor() { return QColor(67, 34, 96); }
    static QColor disabledColor() { return QColor(67, 34, 96, 77); }
    static QColor expiredColor() { return QColor(Qt::red); }
    static QColor selectionColor() { return QColor::fromRgbF(0.184f, 0.501f, 0.929f, 1.0f); }

    explicit AccountRowView(QWidget* parent = nullptr);

    // `current` is the stored VPN user name, the account in use.
    void configure(const VPNAccount& account, const std::optional<std::string>& current);
    // The status line for a status text, colouring and imaging the row by it.
    QString statusText(const std::string& status);

    QLabel* userName() const { return userName_; }
    QLabel* userStatus() const { return userStatus_; }
    QLabel* imageView() const { return imageView_; }
    // The name of the image shown, empty when none.
    QString imageName() const { return imageName_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setImage(const QString& name);
    void setTextColor(QLabel* label, const QColor& color);

    QLabel* userName_ = nullptr;
    QLabel* userStatus_ = nullptr;
    QLabel* imageView_ = nullptr;
    QString imageName_;
    bool selected_ = false;
};

}  // namespace korvex
