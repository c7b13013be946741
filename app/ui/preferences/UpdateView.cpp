/*
 * Builds a message label above a progress bar for the wait during an update check.
 */
#include "preferences/UpdateView.h"

#include <QVBoxLayout>

namespace korvex {

UpdateView::UpdateView(QWidget* parent) : QWidget(parent) {
    setObjectName("updateView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(this);
    label->setObjectName("message");
    label->setWordWrap(true);
    auto* busy = new QProgressBar(this);
    // An empty range makes Qt draw a busy indicator with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(8);
    column->addWidget(label);
    column->addWidget(busy);
    label_ = label;
    setMinimumWidth(260);
}

void UpdateView::setMessage(std::optional<QString> message) {
    message_ = std::move(message);
    // No message clears the label, while message_ still tells none from an empty one.
    label_->setText(message_.value_or(QString()));
}

}  // namespace korvex
