/*
 * Runs the refer-a-friend page: each appearance fetches the link through the model, and the result
 * lands in referralLink_ or errorMessage_. Their change signals trigger one refresh function, made
 * in loadView, that brings labels and buttons into line. Sharing, mailing and copying all read
 * referralLink_ and do nothing without a link. Callbacks that may run after the controller is gone
 * check a weak pointer to alive_ before they use it.
 */
#include "account/ReferFriendViewController.h"

#include "api/Networking.h"
#include "api/WebLink.h"
#include "appkit/Animation.h"
#include "appkit/Image.h"
#include "appkit/Strings.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/DispatchQueue.h"
#include "kit/ToastView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvex {

namespace {

// A label that acts on a click, for the learn-more link.
class ClickableLabel final : public QLabel {
public:
    // The callback must not be empty, since calling an empty std::function throws.
    ClickableLabel(std::function<void()> clicked, QWidget* parent)
        : QLabel(parent), clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Moving the pointer off the label before letting go cancels the click, as with a button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            clicked_();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> clicked_;
};

}  // namespace

ReferFriendViewController::ReferFriendViewController(QObject* parent)
    : BaseViewController(parent),
      model_(std::make_shared<ReferAFriendModel>(
          Networking::sharedPointer(), User::makeStandard(), EventTracker::makeDefault(),
          PreservedPreferences::makeStandard(), Kelvo::makeDefault())) {}

// Callbacks test whether their weak pointer to alive_ has expired, which happens once this
// object's members are destroyed. They need that test because a pending request keeps the model
// alive beyond the controller.
ReferFriendViewController::~ReferFriendViewController() {
    *alive_ = false;
}

void ReferFriendViewController::viewWillAppear() {
    fetch();
    // The label exists only once loadView has run; its text is set here, not there.
    if (lblLearn_) {
        QFont font = lblLearn_->font();
        font.setUnderline(true);
        lblLearn_->setFont(font);
        lblLearn_->setText(appkit::Strings::localized("refer.a.friend.learn.more"));
    }
}

void ReferFriendViewController::fetch() {
    model_->fetchReferralLink(
        [this, alive = std::weak_ptr<bool>(alive_)](ReferAFriendModel::ReferralResult result) {
            // Must come before any member is used, because this may already be destroyed.
            if (alive.expired()) return;
            if (result) {
                // Both members are brought up to date before either signal goes out, because the
                // page's refresh reads both.
                referralLink_ = QString::fromStdString(*result);
                // A link that arrived makes an earlier failure's text stale.
                if (errorMessage_) {
                    errorMessage_.reset();
                    emit errorMessageChanged();
                }
                emit referralLinkChanged();
                return;
            }
            // A link from an earlier fetch is kept, so the actions go on working while the error
            // is shown.
            errorMessage_ = QString::fromStdString(result.error().localizedDescription());
            emit errorMessageChanged();
        });
}

// The click is tracked even when there is no link to share.
void ReferFriendViewController::shareAppButtonClicked(QWidget* sender) {
    model_->trackShareClicked();
    if (!hasLink()) return;
    const QString text =
        appkit::Strings::localizedFormat("refer.a.friend.sharing.message %@", {*referralLink_});
    // Held as a member so that the picker outlives this call; a new click replaces the previous
    // one.
    picker_ = std::make_unique<appkit::SharingServicePicker>(QStringList{text});
    picker_->setServicesForItems(
        [this](const QStringList& items, QList<appkit::SharingService> proposed) {
            return sharingServicesForItems(items, std::move(proposed));
        });
    // Without a sender the picker is anchored to the controller's view, with an empty rectangle.
    picker_->showRelativeToRect(sender ? sender->rect() : QRect(), sender ? sender : view());
}

// Puts a "copy link" entry ahead of the proposed services and renames the built-in copy and email
// entries. Without the icon the proposed list is returned unchanged.
QList<appkit::SharingService> ReferFriendViewController::sharingServicesForItems(
    const QStringList&, QList<appkit::SharingService> proposed) {
    const QPixmap image = appkit::Image::named("ProfileUsernameCopy");
    if (image.isNull()) return proposed;
    QList<appkit::SharingService> services;
    services.append({appkit::Strings::localized("refer.a.friend.sharing.copylink"), image,
                     [this, alive = std::weak_ptr<bool>(alive_)](const QStringList&) {
                         // Checked again when the entry is chosen, since the controller may have
                         // gone since the list was built. It copies the bare link, not the whole
                         // message.
                         if (!alive.expired() && hasLink()) copyToPasteboard();
                     }});
    for (auto& service : proposed) {
        // Beside "Copy Link" the built-in entries say that they pass on the whole invitation.
        if (service.identifier == QLatin1String("copy")) {
            service.title = appkit::Strings::localized("refer.a.friend.sharing.copymessage");
        } else if (service.identifier == QLatin1String("email")) {
            service.title = appkit::Strings::localized("refer.a.friend.sharing.emailmessage");
            // The desktop's mail program gets the text percent-encoded, so the text cannot add fields.
            service.perform = [](const QStringList& items) {
                // Captures nothing from the controller, so it does not depend on its lifetime. The
                // empty subject leaves that field out of the address.
                appkit::Workspace::shared().openURL(mailAddress({}, items.join('\n')));
            };
        }
        services.append(std::move(service));
    }
    return services;
}

// Subject "Hi" and body "a & b" give mailto:?subject=Hi&body=a%20%26%20b. The separators are added
// unencoded while an ampersand in the text becomes %26, so it cannot start a new field.
QUrl ReferFriendViewController::mailAddress(const QString& subject, const QString& body) {
    QByteArray address = "mailto:?";
    if (!subject.isEmpty()) address += "subject=" + QUrl::toPercentEncoding(subject) + "&";
    address += "body=" + QUrl::toPercentEncoding(body);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

void ReferFriendViewController::inviteViaEmail() {
    if (!hasLink()) return;
    appkit::Workspace::shared().openURL(
        mailAddress(emailSubject, QString(emailBody) + *referralLink_));
}

void ReferFriendViewController::copyToPasteboard() const {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Both callers check hasLink first; the fallback to an empty string covers a call without a
    // link.
    clipboard->setText(referralLink_.value_or(QString()));
}

// Confirms the copy with a toast, which the share picker's copy entry does not do.
void ReferFriendViewController::copyLinkAction() {
    if (!hasLink()) return;
    copyToPasteboard();
    showToast(appkit::Strings::localized("refer.a.friend.link.copied"));
}

// Fades a message in over 0.3 seconds, holds it for one second, fades it out over 0.3 and then
// deletes it. Each stage starts from the completion of the one before. Without a loaded view in a
// window nothing is shown.
void ReferFriendViewController::showToast(const QString& message) {
    auto* window = isViewLoaded() ? this->window() : nullptr;
    auto* content = window ? window->contentView() : nullptr;
    if (!content) return;
    auto* toast = new ToastView(content);
    toast->setObjectName("toast");
    toast->setup(message);
    // Centred near the bottom: in a content view of 360 by 640 the toast sits at x = 80, y = 580.
    // The position is worked out once and does not follow a later resize.
    toast->setGeometry((content->width() - toastWidth) / 2, content->height() - toastMargin - toastHeight, toastWidth,
                       toastHeight);
    // Made transparent before show, so it does not flash at full strength ahead of the fade.
    appkit::setAlphaValue(*toast, 0);
    toast->show();
    toast->raise();
    // The content view owns the toast and may delete it during the wait; the QPointer then turns
    // null and the later stages do nothing.
    QPointer<ToastView> shown(toast);
    appkit::AnimationContext::runAnimationGroup(
        [toast](appkit::AnimationGroup& group) {
            group.duration = 0.3;
            group.setAlphaValue(*toast, 1.0);
        },
        [shown] {
            foundation::DispatchQueue::main().asyncAfter(
                std::chrono::duration<double>(1.0), [shown] {
                    if (!shown) return;
                    appkit::AnimationContext::runAnimationGroup(
                        [shown](appkit::AnimationGroup& group) {
                            group.duration = 0.3;
                            if (shown) group.setAlphaValue(*shown, 0.0);
                        },
                        [shown] {
                            if (shown) shown->deleteLater();
                        });
                });
        });
}

void ReferFriendViewController::learnFromHere() {
    appkit::Workspace::shared().openURL(
        QUrl(QString::fromStdString(appendingAppParameters(urlText(WebLink::inviteFriend)))));
}

void ReferFriendViewController::loadView() {
    auto* page = new QWidget;
    page->setObjectName("ReferFriend");
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet("#ReferFriend { background: #1d2046; } QLabel { color: white; }");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    auto* back = new QPushButton(appkit::Strings::localized("refer.a.friend.back"), page);
    back->setObjectName("backButton");
    connect(back, &QPushButton::clicked, this, [this] { backAction(); });
    column->addWidget(back, 0, Qt::AlignLeft);
    auto* title = new QLabel(appkit::Strings::localized("refer.a.friend.title"), page);
    title->setObjectName("referTitle");
    title->setStyleSheet("font-size: 18px; font-weight: 600;");
    title->setWordWrap(true);
    column->addWidget(title);
    auto* details = new QLabel(appkit::Strings::localized("refer.a.friend.details"), page);
    details->setWordWrap(true);
    column->addWidget(details);
    auto* link = new QLabel(page);
    link->setObjectName("referralLink");
    // The link comes from the backend, so any markup in it is shown as text instead of being
    // rendered. The error label below does the same.
    link->setTextFormat(Qt::PlainText);
    link->setWordWrap(true);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    link->setStyleSheet("background: #2a2e5c; border-radius: 6px; padding: 8px;");
    column->addWidget(link);
    auto* error = new QLabel(page);
    error->setObjectName("errorMessage");
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet("color: #eb5757;");
    column->addWidget(error);
    auto* share = new QPushButton(appkit::Strings::localized("refer.a.friend.share"), page);
    share->setObjectName("shareButton");
    // The button passes itself as the sender, so the picker opens beside it.
    connect(share, &QPushButton::clicked, this, [this, share] { shareAppButtonClicked(share); });
    auto* mail = new QPushButton(appkit::Strings::localized("refer.a.friend.email"), page);
    mail->setObjectName("emailButton");
    connect(mail, &QPushButton::clicked, this, [this] { inviteViaEmail(); });
    auto* copy = new QPushButton(appkit::Strings::localized("refer.a.friend.copy"), page);
    copy->setObjectName("copyLinkButton");
    connect(copy, &QPushButton::clicked, this, [this] { copyLinkAction(); });
    for (auto* button : {share, mail, copy}) column->addWidget(button);
    lblLearn_ = new ClickableLabel([this] { learnFromHere(); }, page);
    lblLearn_->setObjectName("lblLearn");
    column->addWidget(lblLearn_);
    column->addStretch(1);

    // Copies the widget pointers, and reads the link and error afresh on each run. With no link it
    // shows the placeholder text and disables the three buttons.
    const auto refresh = [=, this] {
        link->setText(hasLink() ? *referralLink_
                                : appkit::Strings::localized("refer.a.friend.no.link"));
        error->setText(errorMessage_.value_or(QString()));
        error->setVisible(errorMessage_.has_value());
        for (auto* button : {share, mail, copy}) button->setEnabled(hasLink());
    };
    // Using page as the context ends the connection when page is destroyed, so refresh cannot run
    // on deleted labels.
    connect(this, &ReferFriendViewController::referralLinkChanged, page, refresh);
    connect(this, &ReferFriendViewController::errorMessageChanged, page, refresh);
    // Sets the first state by hand, since a signal sent before these connections existed would
    // have been missed.
    refresh();
    setView(page);
}

}  // namespace korvex
