#pragma once

#include "appkit/ViewController.h"
#include "foundation/EventTracker.h"

namespace korvex {

class FaqWebView;

// The FAQ page as a scene of its own.
class FAQViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FAQViewController)

public:
    explicit FAQViewController(QObject* parent = nullptr);

    EventTracker eventTracker = EventTracker::makeDefault();
    FaqWebView* webView = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;
};

}  // namespace korvex
