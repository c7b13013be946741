/*
 * Shows the FAQ page in a web view that fills its scene. loadView creates the web view, so it has
 * to run before viewDidLoad starts the page; viewDidAppear then reports the visit to analytics.
 */
#include "support/FAQViewController.h"

#include <QVBoxLayout>

#include "support/FaqWebView.h"

namespace korvex {

FAQViewController::FAQViewController(QObject* parent) : appkit::ViewController(parent) {
    setIdentifier("FAQViewController");
}

void FAQViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("faqScene");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    webView = new FaqWebView(view);
    layout->addWidget(webView);
    setView(view);
}

void FAQViewController::viewDidLoad() { webView->loadFAQ(); }

void FAQViewController::viewDidAppear() { eventTracker.track(AnalyticsEvent::ViewFaqs); }

}  // namespace korvex
