#pragma once

#include "appkit/ViewController.h"

class QPushButton;

namespace korvex {

// A small scene that offers live chat alone.
class LiveChatViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveChatViewController)

public:
    explicit LiveChatViewController(QObject* parent = nullptr);

    void liveChatClicked();
    QPushButton* liveChatButton() const { return button_; }

protected:
    void loadView() override;

private:
    QPushButton* button_ = nullptr;
};

}  // namespace korvex
