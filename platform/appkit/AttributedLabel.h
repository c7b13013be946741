#pragma once

#include "appkit/AttributedString.h"

#include <QTextDocument>
#include <QWidget>

#include <functional>

namespace appkit {

// Shows an attributed string; a click on a linked run hands its address to the handler.
class AttributedLabel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttributedLabel)
public:
    explicit AttributedLabel(QWidget* parent = nullptr);

    void setAttributedString(const AttributedString& text);
    // A server's text: shown exactly as given, never as markup.
    void setPlainText(const QString& text);
    QString text() const { return document_.toPlainText(); }
    void setLinkHandler(std::function<void(const QUrl&)> handler) { linkHandler_ = std::move(handler); }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable QTextDocument document_;
    std::function<void(const QUrl&)> linkHandler_;
};

}  // namespace appkit
