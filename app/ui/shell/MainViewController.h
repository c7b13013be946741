#pragma once

#include <QString>

#include "appkit/ViewController.h"

namespace korvex {

// Shows the app's version and opens the feedback page.
class MainViewController final : public appkit::ViewController {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainViewController)
public:
    explicit MainViewController(QObject* parent = nullptr);

    // The short version, a blank and the build in parentheses, as the bundle gives them.
    const QString& versionString() const { return versionString_; }
    // Sends "app_submit_feedback" and opens the feedback page in the default browser.
    void submitFeedback();

protected:
    void loadView() override;

private:
    QString versionString_;
};

}  // namespace korvex
