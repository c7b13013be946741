/*
 * Builds the Support tab from three panes in one layout and switches between them with showPane.
 * Each time the page appears, viewWillAppear loads the FAQ and covers the wait with a spinner,
 * then viewDidAppear empties the ticket box and schedules the reveal of the page. Ticket actions
 * go to the TicketForm, whose changed signal comes back to showForm for the error text. loadView
 * has to create the widgets first, because the other methods use them without a null check.
 */
#include "support/SupportViewController1.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "appkit/Application.h"
#include "appkit/Layer.h"
#include "appkit/Window.h"
#include "foundation/DispatchQueue.h"
#include "kit/Appearance.h"
#include "kit/CustomView.h"
#include "kit/SupportButton.h"
#include "kit/SupportLinks.h"
#include "appkit/Workspace.h"
#include "support/FaqWebView.h"
#include "support/PlaceholderTextView.h"
#include "support/TicketForm.h"

namespace korvex {

namespace {

QProgressBar* spinner(const QString& name, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // An empty range makes QProgressBar show a busy animation instead of a percentage, which suits
    // work of unknown length.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->hide();
    return bar;
}

QPushButton* linkButton(const QString& name, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // palette(link) takes the link colour from the widget's palette instead of fixing one here.
    button->setStyleSheet("QPushButton { color: palette(link); border: none; font-size: 12px; }");
    return button;
}

// Gives both pane buttons the same look but marks neither as selected; highlightPaneButton does
// that.
SupportButton* paneButton(const QString& name, const QString& title, QWidget* parent) {
    auto* button = new SupportButton(title, parent);
    button->setObjectName(name);
    button->setSelectedColor(QColor(0xb9, 0xc0, 0xff));
    button->setDeselectedColor(Qt::transparent);
    button->setRound(8);
    button->setRoundCorners(true);
    button->setMinimumHeight(32);
    return button;
}

}  // namespace

// The form is made here, not in loadView, so form() is usable before the view exists. As a child
// of the controller it is deleted with it.
SupportViewController1::SupportViewController1(QObject* parent)
    : BaseViewController(parent), form_(new TicketForm(this)) {
    setIdentifier("Support1");
}

SupportViewController1::~SupportViewController1() = default;

void SupportViewController1::loadView() {
    auto* view = new QWidget;
    view->setObjectName("supportPage");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(10);

    auto* buttons = new QHBoxLayout;
    btn_faq = paneButton("btnFaq", tr("FAQ"), view);
    btn_support = paneButton("btnSupport", tr("Support Ticket"), view);
    buttons->addWidget(btn_faq);
    buttons->addWidget(btn_support);
    layout->addLayout(buttons);

    faqView = new QWidget(view);
    faqView->setObjectName("faqView");
    auto* faqLayout = new QVBoxLayout(faqView);
    faqLayout->setContentsMargins(0, 0, 0, 0);
    faqActivityIndicator = spinner("faqActivityIndicator", faqView);
    webView = new FaqWebView(faqView);
    faqLayout->addWidget(faqActivityIndicator);
    faqLayout->addWidget(webView, 1);
    // All three panes get stretch 1. A Qt layout gives hidden widgets no room, so the one visible
    // pane fills the space below the buttons.
    layout->addWidget(faqView, 1);

    supportTicketView = new CustomView(view);
    supportTicketView->setObjectName("supportTicketView");
    auto* ticket = new QVBoxLayout(supportTicketView);
    ticket->setContentsMargins(0, 0, 0, 0);
    ticket->setSpacing(8);
    auto* heading = new QLabel(tr("How can we help?"), supportTicketView);
    heading->setObjectName("ticketHeading");
    heading->setStyleSheet("font-size: 15px; font-weight: 600;");
    ticket->addWidget(heading);
    textViewMessage = new PlaceholderTextView(supportTicketView);
    textViewMessage->setObjectName("textViewMessage");
    ticket->addWidget(textViewMessage, 1);
    errorLabel = new QLabel(supportTicketView);
    errorLabel->setObjectName("ticketError");
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(QString("color: %1; font-size: 12px;").arg(Appearance::errorText(Appearance::isDark()).name()));
    errorLabel->hide();
    ticket->addWidget(errorLabel);
    activityIndicator = spinner("activityIndicator", supportTicketView);
    ticket->addWidget(activityIndicator);
    submitButton = new QPushButton(tr("Submit"), supportTicketView);
    submitButton->setObjectName("submitButton");
    submitButton->setMinimumHeight(34);
    ticket->addWidget(submitButton);
    auto* links = new QHBoxLayout;
    memberAreaButton = linkButton("memberAreaButton", tr("View my tickets"), supportTicketView);
    liveChatLink = linkButton("liveChatLink", tr("Live chat"), supportTicketView);
    links->addWidget(memberAreaButton);
    links->addStretch(1);
    links->addWidget(liveChatLink);
    ticket->addLayout(links);
    layout->addWidget(supportTicketView, 1);

    liveChatView = new CustomView(view);
    liveChatView->setObjectName("liveChatView");
    auto* chat = new QVBoxLayout(liveChatView);
    chat->setContentsMargins(0, 24, 0, 0);
    chat->setSpacing(12);
    auto* chatTitle = new QLabel(tr("Chat with our support team"), liveChatView);
    chatTitle->setObjectName("liveChatTitle");
    chatTitle->setAlignment(Qt::AlignCenter);
    chatTitle->setStyleSheet("font-size: 15px; font-weight: 600;");
    auto* chatText = new QLabel(tr("Live chat opens in your browser."), liveChatView);
    chatText->setObjectName("liveChatText");
    chatText->setAlignment(Qt::AlignCenter);
    chatText->setWordWrap(true);
    liveChatButton = new QPushButton(tr("Chat now"), liveChatView);
    liveChatButton->setObjectName("liveChatButton");
    liveChatButton->setMinimumHeight(36);
    auto* backToFaq = linkButton("backToFaq", tr("Back to FAQ"), liveChatView);
    chat->addWidget(chatTitle);
    chat->addWidget(chatText);
    chat->addWidget(liveChatButton);
    chat->addWidget(backToFaq, 0, Qt::AlignHCenter);
    chat->addStretch(1);
    layout->addWidget(liveChatView, 1);

    // Passing this as the context object makes Qt drop these connections when the controller is
    // destroyed, even if the widgets outlive it.
    connect(btn_faq, &QPushButton::clicked, this, [this] { faq_tappedWithSender(btn_faq); });
    connect(btn_support, &QPushButton::clicked, this, [this] { support_tappedWithSender(btn_support); });
    connect(liveChatLink, &QPushButton::clicked, this, [this] { handleTap2(); });
    connect(backToFaq, &QPushButton::clicked, this, [this] { handleTap(); });
    connect(liveChatButton, &QPushButton::clicked, this, [this] { chatNowBtnPressed(); });
    connect(memberAreaButton, &QPushButton::clicked, this, [this] { memberAreaClicked(); });
    connect(submitButton, &QPushButton::clicked, this, [this] { submitBtnClicked(); });
    connect(textViewMessage, &QPlainTextEdit::textChanged, this, [this] { textDidChange(); });
    connect(form_, &TicketForm::changed, this, [this] { showForm(); });
    setView(view);
}

void SupportViewController1::viewDidLoad() {
    BaseViewController::viewDidLoad();
    form_->installPlaceholder(*textViewMessage);
    form_->observeAccountChanges();
    appkit::Layer::of(*liveChatButton).setCornerRadius(liveChatButton->height() / 2.0);
    // Without an application object or a first window the size is simply left alone.
    if (auto* app = appkit::Application::shared(); app && app->firstAppWindow())
        app->firstAppWindow()->setContentSize({400, 600});
    // loadView hides none of the panes, so until this call all three would share the page.
    showPane(SupportPane::faq);
    auto& layer = appkit::Layer::of(*textViewMessage);
    // Replaces the radius of 8 that the text box sets in its own constructor.
    layer.setCornerRadius(10);
    layer.setBorderWidth(1);
    // The same colour as in the style sheet below: 0.871, 0.886 and 0.902 of 255 round to 222, 226
    // and 230. Change the two together.
    layer.setBorderColor(QColor::fromRgbF(0.871f, 0.886f, 0.902f, 1.0f));
    textViewMessage->setStyleSheet(
        "QPlainTextEdit { border: 1px solid rgb(222, 226, 230); border-radius: 10px; padding: 6px; }");
}

void SupportViewController1::viewWillAppear() {
    webView->loadFAQ();
    // Hides only the inner web view. The FaqWebView around it stays as it was, so its show and
    // hide events, and the reload timer they drive, are not affected.
    webView->webView()->hide();
    faqActivityIndicator->show();
}

void SupportViewController1::viewDidAppear() {
    eventTracker.track(AnalyticsEvent::ViewFaqs);
    // A draft does not survive leaving the page and coming back. Clearing emits textChanged, which
    // reaches the form through textDidChange, so the error is reset after it and not before.
    textViewMessage->clear();
    form_->setErrorMessage(std::nullopt);
    // Shown after a fixed pause whether or not the page has finished loading.
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(revealDelay), [self = QPointer(this)] {
        // During the delay the controller may be destroyed or its view unloaded; the QPointer
        // covers the first case and isViewLoaded the second, before the widget pointers are used.
        if (!self || !self->isViewLoaded()) return;
        self->faqActivityIndicator->hide();
        self->webView->webView()->show();
    });
}

// Each pane is compared with the same value, so exactly one is switched on: ticket gives false,
// true, false. Go through this method rather than setting visibility directly, or the pane buttons
// fall out of step.
void SupportViewController1::showPane(SupportPane pane) {
    faqView->setVisible(pane == SupportPane::faq);
    supportTicketView->setVisible(pane == SupportPane::ticket);
    liveChatView->setVisible(pane == SupportPane::liveChat);
    highlightPaneButton(pane);
}

void SupportViewController1::highlightPaneButton(SupportPane pane) {
    // Live chat has no pane button, so it passes null and neither of the two is the selected one.
    const SupportButton* selected = pane == SupportPane::faq      ? btn_faq
                                    : pane == SupportPane::ticket ? btn_support
                                                                  : nullptr;
    SupportButton::select({btn_faq, btn_support}, selected);
}

void SupportViewController1::chatNowBtnPressed() { appkit::Workspace::shared().openURL(SupportLinks::liveChat()); }

void SupportViewController1::memberAreaClicked() { form_->openMemberArea(); }

void SupportViewController1::submitBtnClicked() {
    activityIndicator->show();
    submitButton->setEnabled(false);
    // Undoes the spinner and the disabled button. The QPointer lets a late reply arrive after the
    // page has gone.
    const auto finished = [self = QPointer(this)] {
        if (!self) return;
        self->activityIndicator->hide();
        self->submitButton->setEnabled(true);
    };
    // A false return is taken to mean that nothing was sent, so the controls are restored at once;
    // otherwise they stay locked until the completion runs.
    if (!form_->submit(*textViewMessage, [finished](bool) { finished(); })) finished();
}

void SupportViewController1::textDidChange() { form_->textDidChange(*textViewMessage); }

void SupportViewController1::loggedInPreferenceChanged() { form_->loggedInPreferenceChanged(); }

// Draws the error alone; unlike in the ticket sheet, the Submit button is left to
// submitBtnClicked. The label follows whether an error is set, not whether its text is empty.
void SupportViewController1::showForm() {
    const auto& error = form_->errorMessage();
    errorLabel->setText(error.value_or(QString()));
    errorLabel->setVisible(error.has_value());
}

}  // namespace korvex
