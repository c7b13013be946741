/*
 * Runs the update page from the release notes to handing the package over for opening. installNow
 * starts the download, downloaded fetches the detached signature, and verifyAndOpen checks a
 * private copy for signer and version, opens it and ends the app. requestId_ names the running
 * download, and clearing it makes a late completion count for nothing. downloading_ stays set
 * through the signature request; setDownloading redraws the controls and emits stateChanged.
 */
#include "preferences/UpdateViewController.h"

#include "api/Endpoint.h"
#include "api/Networking.h"
#include "appkit/Application.h"
#include "appkit/Strings.h"
#include "appkit/WebView.h"
#include "appkit/Workspace.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/Alert.h"
#include "preferences/UpdatePackageVerifier.h"
#include "shell/ShellLinks.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace korvex {

namespace {

bool vpnBusy() {
    const auto manager = kelvosdk::KelvoManager::sharedInstance();
    // Without a manager the status counts as 0, which is not busy.
    const auto status = manager ? manager->getCurrentVPNStatus() : 0;
    return status == 2 || status == 3;
}

QString units(long long count, const char* one, const char* many) {
    // Only a count of exactly 1 takes the singular, so zero reads "0 seconds".
    return QString("%1 %2").arg(count).arg(count == 1 ? one : many);
}

std::string shortVersion() { return BundleConfiguration::shortVersion().value_or(""); }

}  // namespace

UpdateViewController::UpdateViewController(QObject* parent)
    : appkit::ViewController(parent), releaseNote_(ShellLinks::releaseNotes().toString()) {}

UpdateViewController::~UpdateViewController() { reachabilityObserver_.reset(); }

// An unknown or positive infinite time shows as ∞. A negative time or NaN is no usable estimate,
// so the previous text stays.
QString UpdateViewController::remainingText(std::optional<double> seconds, const QString& previous) {
    if (!seconds || (std::isinf(*seconds) && *seconds > 0)) return QStringLiteral("∞");
    if (!std::isfinite(*seconds) || *seconds < 0) return previous;
    // Rounding comes before the split into minutes: 59.6 becomes 60 and reads "About 1 minute, 0
    // seconds remaining", never "60 seconds". 125 reads "About 2 minutes, 5 seconds remaining".
    const auto total = static_cast<long long>(std::llround(*seconds));
    const long long minutes = total / 60;
    const long long rest = total % 60;
    const QString spelled = minutes > 0 ? units(minutes, "minute", "minutes") + ", " + units(rest, "second", "seconds")
                                        : units(rest, "second", "seconds");
    return "About " + spelled + " remaining";
}

// May be called before the view is loaded: the value is kept, and the refresh at the end of
// loadView shows it.
void UpdateViewController::setForceUpdate(bool value) {
    forceUpdate_ = value;
    refreshControls();
}

void UpdateViewController::setAvailableVersion(const QString& value) {
    availableVersion_ = value;
    refreshControls();
}

void UpdateViewController::loadView() {
    auto* view = new QWidget;
    view->setObjectName("updatePage");
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* title = new QLabel(view);
    title->setObjectName("updateTitle");
    title->setWordWrap(true);
    auto font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    auto* notes = new appkit::WebView(view);
    notes->setObjectName("releaseNotes");
    notes->setMinimumHeight(200);
    auto* bar = new QProgressBar(view);
    bar->setObjectName("downloadProgress");
    // The bar counts in thousandths of the download; refreshControls scales the fraction to match.
    bar->setRange(0, 1000);
    auto* remaining = new QLabel(view);
    remaining->setObjectName("timeRemaining");
    auto* install = new QPushButton(appkit::Strings::localized("update.install.now"), view);
    install->setObjectName("installNow");
    install->setDefault(true);
    auto* cancel = new QPushButton(appkit::Strings::localized("update.cancel"), view);
    cancel->setObjectName("cancelDownload");
    auto* remind = new QPushButton(appkit::Strings::localized("update.remind.later"), view);
    remind->setObjectName("remindMeLater");
    auto* quit = new QPushButton(appkit::Strings::localized("update.quit"), view);
    quit->setObjectName("quit");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(quit);
    buttons->addStretch();
    buttons->addWidget(remind);
    buttons->addWidget(cancel);
    buttons->addWidget(install);
    column->addWidget(title);
    column->addWidget(notes, 1);
    column->addWidget(bar);
    column->addWidget(remaining);
    column->addLayout(buttons);
    webView_ = notes;
    titleLabel_ = title;
    progressBar_ = bar;
    remainingLabel_ = remaining;
    installButton_ = install;
    cancelButton_ = cancel;
    remindButton_ = remind;
    quitButton_ = quit;
    connect(install, &QPushButton::clicked, this, [this] { installNow(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelDownload(); });
    connect(remind, &QPushButton::clicked, this, [this] { remindMeLater(); });
    // The local button named quit hides the method here, so the call needs this->.
    connect(quit, &QPushButton::clicked, this, [this] { this->quit(); });
    setView(view);
    refreshControls();
}

void UpdateViewController::viewDidLoad() {
    appkit::ViewController::viewDidLoad();
    QPointer<UpdateViewController> self(this);
    reachabilityObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        std::string(NetworkReachabilityChangedNotification), [self](const foundation::Notification& n) {
            // The observer holds a guarded pointer, so a notification that comes after the
            // controller is gone does nothing.
            if (self) self->reachabilityChanged(n);
        });
}

void UpdateViewController::viewWillAppear() {
    appkit::ViewController::viewWillAppear();
    // Showing the page uses up the request for a manual check.
    PreservedPreferences::makeStandard().setManuallyCheckForUpdate(false);
    if (auto* first = Alert::firstAppWindow()) first->setContentSize({400, 600});
}

void UpdateViewController::viewDidAppear() {
    appkit::ViewController::viewDidAppear();
    loadReleaseNotes();
}

void UpdateViewController::loadReleaseNotes() {
    const QUrl url(releaseNote_, QUrl::StrictMode);
    // Strict parsing leaves a malformed address invalid, and an address without a scheme or not
    // meant for the web is not loaded; the notes area then stays as it is.
    if (!webView_ || !url.isValid() || url.scheme().isEmpty() || !appkit::Workspace::isWebURL(url)) return;
    const QUrl address = ShellLinks::withAppParameters(url);
    std::printf("WEBVIEWURL: %s\n", address.toString().toUtf8().constData());
    webView_->load(address);
}

void UpdateViewController::installNow() {
    // A second click during a download, or while its signature is being fetched, starts nothing.
    if (downloading_) return;
    // A busy VPN stops the update before anything is tracked, stored or downloaded.
    if (vpnBusy()) {
        Alert().showMessage(appkit::Strings::localized("update.available.alert.title"),
                            appkit::Strings::localized("vpn.disconnect.on.logout"));
        return;
    }
    auto preferences = PreservedPreferences::makeStandard();
    EventTracker::makeDefault().track(AnalyticsEvent::UpdateStart,
                                      EventProperties{{"current", shortVersion()},
                                                      {"available", availableVersion_.toStdString()},
                                                      {"auto_update", preferences.automaticallyCheckForUpdate()},
                                                      {"forced", forceUpdate_}});
    // Progress and text are reset before setDownloading, because its refresh shows them; otherwise
    // a retry would open with the last attempt's values.
    downloadProgress_ = 0.0;
    timeRemaining_ = calculating;
    setDownloading(true);
    // The flag says a download runs; it is cleared when the download ends, however it ends.
    preferences.setIsInstallNow(true);
    QPointer<UpdateViewController> self(this);
    // The completion needs the identifier, which is known only once download() returns, so both
    // share a string that is filled in afterwards.
    auto identifier = std::make_shared<std::string>();
    *identifier = Networking::shared().download(
        Endpoint::DownloadUpdate,
        [self](const net::DownloadProgress& progress, std::optional<double> remaining) {
            if (self) self->progressed(progress.fractionCompleted(), remaining);
        },
        [self, identifier](foundation::Expected<std::filesystem::path> result) {
            // Drops the completion of a download that was cancelled or replaced, as requestId_ is
            // then empty or names another one.
            if (!self || self->requestId_ != *identifier) return;
            // The identifier is cleared first, so from here cancelDownload and reachabilityChanged
            // no longer see a running download.
            self->requestId_.reset();
            PreservedPreferences::makeStandard().setIsInstallNow(false);
            if (!result) {
                self->setDownloading(false);
                std::printf("Error: %s\n", result.error().localizedDescription().c_str());
                self->failed(appkit::Strings::localized("update.download.failed.title"),
                             QString::fromStdString(result.error().localizedDescription()));
                return;
            }
            self->downloaded(*identifier, *result);
        });
    requestId_ = *identifier;
}

void UpdateViewController::progressed(double fraction, std::optional<double> secondsRemaining) {
    // Progress can still arrive after a cancel; it must not alter the page then.
    if (!downloading_) return;
    downloadProgress_ = fraction;
    // The current text goes in as the fallback, so one unusable estimate does not make the label
    // flicker.
    timeRemaining_ = remainingText(secondsRemaining, timeRemaining_);
    refreshControls();
    emit stateChanged();
}

void UpdateViewController::downloaded(const std::string&, const std::filesystem::path& file) {
    // The signature sits beside the package on the same host.
    net::HttpRequest request;
    request.url = "https://" + Networking::shared().configuration().updateHost +
                  std::string(path(Endpoint::DownloadUpdate)) + ".sig";
    request.timeout = std::chrono::seconds(30);
    QPointer<UpdateViewController> self(this);
    Networking::shared().client().send(std::move(request), [self, file](const net::HttpResponse& response) {
        // With the controller gone nobody would take over the package, so it is deleted here.
        if (!self) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            return;
        }
        // A failed request is passed on as status 0, which verifyAndOpen treats like any other
        // answer outside 200 to 299.
        self->verifyAndOpen(file, response.ok() ? response.status : 0, response.body);
    });
}

void UpdateViewController::verifyAndOpen(const std::filesystem::path& file, long status, const std::string& signature) {
    setDownloading(false);
    // From here on only the private copy: the bytes verified are the bytes opened.
    const auto copy = UpdatePackageVerifier::privateCopy(file);
    // Removes the copy together with the folder made for it. When the copy itself failed there is
    // nothing to remove.
    auto discard = [&] {
        std::error_code ignored;
        if (copy) std::filesystem::remove_all(copy->parent_path(), ignored);
    };
    const UpdatePackageVerifier verifier(
        UpdatePackageVerifier::readChain(Networking::shared().configuration().updateSigningChainFile));
    // Without a 2xx answer the body may be an error page, so an empty signature is passed instead
    // and verify refuses the package by its ordinary path. A failed copy carries its own error
    // into the same branch.
    const auto verified = !copy ? foundation::Expected<void>(foundation::fail(copy.error()))
                          : status >= 200 && status < 300 ? verifier.verify(*copy, signature)
                                                          : verifier.verify(*copy, std::string_view{});
    if (!verified) {
        discard();
        std::printf("update refused: %s\n", verified.error().localizedDescription().c_str());
        failed(appkit::Strings::localized("update.verify.failed.title"),
               appkit::Strings::localized("update.verify.failed.message"));
        return;
    }
    // A genuine signature also fits older releases, so the version is checked as well, and only
    // after the signer is established. An unreadable version is refused like one that is not
    // newer.
    const auto version = UpdatePackageVerifier::packageVersion(*copy);
    const auto running = QString::fromStdString(shortVersion());
    if (!version || !UpdatePackageVerifier::newer(*version, running.toStdString())) {
        discard();
        std::printf("update refused: version %s is not newer than %s\n", version ? version->c_str() : "unknown",
                    running.toStdString().c_str());
        failed(appkit::Strings::localized("update.not.newer.title"),
               appkit::Strings::localizedFormat("update.not.newer.message %@ %@",
                                                {QString::fromStdString(version.value_or("?")), running}));
        return;
    }
    // On success the copy is left in place, because the program opening it still has to read it.
    if (!appkit::Workspace::shared().openFile(QString::fromStdString(copy->string()))) {
        discard();
        failed(appkit::Strings::localized("update.download.failed.title"),
               appkit::Strings::localized("update.open.failed.message"));
        return;
    }
    // The app ends only once the package was handed over; each refusal above returns and leaves it
    // running.
    if (auto* application = appkit::Application::shared()) application->terminate();
}

void UpdateViewController::failed(const QString& title, const QString& message) {
    Alert().showMessage(title, message);
}

void UpdateViewController::cancelDownload() {
    PreservedPreferences::makeStandard().setIsInstallNow(false);
    if (requestId_) {
        const auto identifier = *requestId_;
        // Cleared before the network call, so a completion that the cancel itself triggers no
        // longer matches. The copy above keeps the identifier usable after the reset.
        requestId_.reset();
        Networking::shared().cancelDownload(identifier);
    }
    // Runs even when no download was active, so callers need not check first.
    setDownloading(false);
}

void UpdateViewController::reachabilityChanged(const foundation::Notification& notification) {
    const auto* info = std::any_cast<foundation::Dictionary>(&notification.object);
    if (!info) return;
    const auto found = info->find("reachable");
    // Only an explicit false counts as lost: a missing key, a value that is not a boolean and true
    // all return here.
    if (found == info->end() || !found->second.toBool() || *found->second.toBool()) return;
    // Both the stored flag and a live request are needed, so losing the network without a running
    // download raises no alert.
    if (!PreservedPreferences::makeStandard().isInstallNow() || !requestId_) return;
    cancelDownload();
    Alert().showMessage("No internet Connection", "Download was interrupted due to no internet connection.");
}

void UpdateViewController::trackIgnored() const {
    EventTracker::makeDefault().track(
        AnalyticsEvent::UpdateIgnored,
        EventProperties{{"current", shortVersion()},
                        {"force", forceUpdate_},
                        {"auto_update", PreservedPreferences::makeStandard().automaticallyCheckForUpdate()},
                        {"available", availableVersion_.toStdString()}});
}

// Any running download is cancelled before observers hear of the choice.
void UpdateViewController::remindMeLater() {
    cancelDownload();
    foundation::NotificationCenter::defaultCenter().post("RemindMeLaterClicked");
    trackIgnored();
}

void UpdateViewController::quit() {
    cancelDownload();
    // Tracked before terminate, which may leave no chance to do it afterwards.
    trackIgnored();
    if (auto* application = appkit::Application::shared()) application->terminate();
}

void UpdateViewController::setDownloading(bool value) {
    downloading_ = value;
    // Controls are refreshed before the signal, so its receivers find the page already up to date.
    refreshControls();
    emit stateChanged();
}

void UpdateViewController::refreshControls() {
    // The button stands in for the whole set: loadView assigns the page's widgets together, and
    // until then there is nothing to update.
    if (!isViewLoaded() || !installButton_) return;
    titleLabel_->setText(appkit::Strings::localizedFormat("update.page.title %@", {availableVersion_}));
    progressBar_->setVisible(downloading_);
    // Scaled to the bar's range of 1000: a fraction of 0.425 sets 425.
    progressBar_->setValue(static_cast<int>(std::lround(downloadProgress_ * 1000)));
    remainingLabel_->setVisible(downloading_);
    remainingLabel_->setText(timeRemaining_);
    installButton_->setEnabled(!downloading_);
    cancelButton_->setVisible(downloading_);
    // A forced update offers no postponing, and during a download Cancel takes the place of this
    // button. Quit stays visible throughout.
    remindButton_->setVisible(!forceUpdate_ && !downloading_);
}

}  // namespace korvex
