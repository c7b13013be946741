/*
 * Builds a scene with a line of text and one button, and passes the live-chat address to the
 * workspace when the button is clicked. The button is created in loadView, so liveChatButton()
 * gives null before that. liveChatClicked does not touch the button and needs no loaded view.
 */
#include "support/LiveChatViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/Workspace.h"
#include "kit/SupportLinks.h"

namespace korvex {

LiveChatViewController::LiveChatViewController(QObject* parent) : appkit::ViewController(parent) {
    setIdentifier("LiveChatViewController");
}

void LiveChatViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("liveChatScene");
    auto* layout = new QVBoxLayout(view);
    auto* text = new QLabel(tr("Need help? Our team is available around the clock."), view);
    text->setObjectName("liveChatSceneText");
    text->setWordWrap(true);
    button_ = new QPushButton(tr("Chat now"), view);
    button_->setObjectName("liveChatSceneButton");
    layout->addWidget(text);
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] { liveChatClicked(); });
    setView(view);
}

void LiveChatViewController::liveChatClicked() { appkit::Workspace::shared().openURL(SupportLinks::liveChat()); }

}  // namespace korvex
