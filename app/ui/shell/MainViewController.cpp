/*
 * Shows the app's version with a feedback button below it. A click goes through submitFeedback(),
 * which records the event and then opens the feedback page in the browser. The version text is
 * read once at construction, so loadView() only displays it.
 */
#include "shell/MainViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "api/WebLink.h"
#include "appkit/Strings.h"
#include "appkit/Workspace.h"
#include "engine/KorvexVPNService.h"
#include "foundation/BundleConfiguration.h"

namespace korvex {

// A bundle that gives no version leaves the string empty, and the label then shows no text.
MainViewController::MainViewController(QObject* parent)
    : appkit::ViewController(parent),
      versionString_(QString::fromStdString(BundleConfiguration::versionWithBuild().value_or(""))) {}

void MainViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* version = new QLabel(versionString_, view);
    version->setObjectName("versionLabel");
    auto* feedback = new QPushButton(appkit::Strings::localized("main.submit.feedback"), view);
    feedback->setObjectName("submitFeedbackButton");
    // Passing this as the context object ends the connection when the controller is destroyed, so
    // the lambda cannot run on a dead one.
    QObject::connect(feedback, &QPushButton::clicked, this, [this] { submitFeedback(); });
    layout->addWidget(version);
    layout->addWidget(feedback);
    setView(view);
}

void MainViewController::submitFeedback() {
    KorvexVPNService::makeEventTracker().track(AnalyticsEvent::SubmitFeedback);
    // StrictMode makes a malformed address an invalid QUrl instead of letting Qt correct it.
    appkit::Workspace::shared().openURL(QUrl(QString::fromStdString(url({}, WebLink::appFeedback)), QUrl::StrictMode));
}

}  // namespace korvex
