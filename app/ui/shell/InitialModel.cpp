/*
 * Coordinates what happens once the app's session starts: it restores tokens, registers the value
 * transformers, listens for engine, login and version notifications, and turns them into status
 * reports for a delegate. SDK readiness leads to a location refresh and, for an active account, to
 * one delayed auto-connect built from the stored preferences. Version replies and connection
 * changes are weighed against the update requirement, so that a forced update does not interrupt a
 * running connection. Engine work goes through optional functions in engine_, each tested before
 * use, and late callbacks check alive_ before they touch the model.
 */
#include "shell/InitialModel.h"

#include "api/AppManager.h"
#include "api/Networking.h"
#include "api/ProfileModel.h"
#include "api/ReplyDecoding.h"
#include "api/UserAuthentication.h"
#include "engine/Kelvo.h"
#include "engine/KelvoDataFetcher.h"
#include "engine/KelvoNotificationName.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/DispatchQueue.h"
#include "kelvosdk/KelvoManager.h"
#include "kit/AddonDateTransformer.h"
#include "kit/Alert.h"
#include "kit/SupportLinks.h"
#include "kit/CountriesEmptyValueTransformer.h"
#include "kit/CountriesNotEmptyValueTransformer.h"
#include "kit/FavoriteImageValueTransformer.h"
#include "kit/FlagIdImageValueTransformer.h"
#include "kit/NotificationValueTransformers.h"
#include "kit/PingLabelValueTransformer.h"
#include "kit/ServerNameValueTransformer.h"
#include "kit/SupportButtonEnableValueTransformer.h"
#include "kit/TimeAgoValueTransformer.h"
#include "shell/SessionLogout.h"
#include "shell/ShellLinks.h"
#include "shell/VersionCheck.h"
#include "shell/VpnStateValueTransformers.h"

#include <any>
#include <array>
#include <chrono>
#include <cstdio>

namespace korvex {

namespace {
// Two separate numberings: the vpn values are compared with currentVPNStatus, the state values
// with the state notification. They must not be mixed, as 3 means connected in the first and
// disconnected in the second.
constexpr std::int64_t vpnConnecting = 2;
constexpr std::int64_t vpnConnected = 3;
constexpr std::int64_t stateConnected = 0;
constexpr std::int64_t stateDisconnected = 3;
constexpr std::int64_t stateUnableToConnect = 5;

}  // namespace

InitialModel::InitialModel(AppPreferences appPreferences, User user, PreservedPreferences preference, Engine engine)
    : appPreferences_(std::move(appPreferences)),
      user_(std::move(user)),
      preference_(std::move(preference)),
      engine_(std::move(engine)) {
    AppManager::shared().restoreTokens();
    registerValueTransformers();
    addObservers();
    // The SDK announces itself once, at launch, before the splash hands over to the scene
    // that builds this model; without this the launch's auto-connect never ran. The
    // observers are in place first, so an announcement now is heard or seen here.
    if (engine_.sdkInitialized && engine_.sdkInitialized()) {
        handleSDKInitialized();
    }
}

InitialModel::~InitialModel() {
    // Observers go first so that no new notification reaches a model being destroyed. The delayed
    // auto-connect and the dedicated address reply hold alive_ only weakly and test its value, so
    // they return without using the model afterwards.
    observers_.clear();
    *alive_ = false;
}

InitialModel::DedicatedIPDetail InitialModel::DedicatedIPDetail::decode(const nlohmann::json& json) {
    return DedicatedIPDetail{decoding::required<std::string>(json, "ip"), decoding::required<std::string>(json, "host"),
                             decoding::required<std::string>(json, "country_iso")};
}

InitialModel::DedicatedIpResponseModel InitialModel::DedicatedIpResponseModel::decode(const nlohmann::json& json) {
    return DedicatedIpResponseModel{decoding::required<DedicatedIPDetail>(json, "dedicated_ip_detail")};
}

std::span<const std::string_view> InitialModel::DedicatedIpResponseModel::jsonKeys() {
    // Static storage keeps the array alive after the return, since the span only points at it.
    static constexpr std::array<std::string_view, 1> keys{"dedicated_ip_detail"};
    return keys;
}

// Transformers are found by their registered name, so each text here must match the spelling used
// at the place of use; renaming a class does not change it.
void InitialModel::registerValueTransformers() {
    const auto add = [](std::shared_ptr<const appkit::ValueTransformer> transformer, const char* name) {
        appkit::ValueTransformer::setValueTransformer(std::move(transformer), QString::fromLatin1(name));
    };
    add(std::make_shared<VpnStateImageTransformer>(), "VpnStateImageTransformer");
    add(std::make_shared<VpnStateTextTransformer>(), "VpnStateTextTransformer");
    add(std::make_shared<VpnStateButtonTitleTransformer>(), "VpnStateButtonTitleTransformer");
    add(std::make_shared<PingLabelValueTransformer>(), "PingLabelValueTransformer");
    add(std::make_shared<FavoriteImageValueTransformer>(), "FavoriteImageValueTransformer");
    add(std::make_shared<FlagIdImageValueTransformer>(), "FlagIdImageValueTransformer");
    add(std::make_shared<ServerNameValueTransformer>(), "ServerNameValueTransformer");
    add(std::make_shared<SupportButtonEnableValueTransformer>(), "SupportButtonEnableValueTransformer");
    add(std::make_shared<AddonDateTransformer>(), "AddonDateTransformer");
    add(std::make_shared<TimeAgoValueTransformer>(), "TimeAgoValueTransformer");
    add(std::make_shared<NotificationIconTransformer>(), "NotificationIconTransformer");
    add(std::make_shared<ConnectingServerNameValueTransformer>(), "ConnectingServerNameValueTransformer");
    add(std::make_shared<NotificationEmptyTransformer>(), "NotificationEmptyTransformer");
    add(std::make_shared<NotificationNonEmptyTransformer>(), "NotificationNonEmptyTransformer");
    add(std::make_shared<NotificationCloseable>(), "NotificationCloseable");
    add(std::make_shared<NotificationCtaHidden>(), "NotificationCtaHidden");
    add(std::make_shared<CountriesEmptyValueTransformer>(), "CountriesEmptyValueTransformer");
    add(std::make_shared<CountriesNotEmptyValueTransformer>(), "CountriesNotEmptyValueTransformer");
}

// Returns true only when the versions differ and a logout was started. With 3 bundled and 2
// stored, the session is logged out and 3 is stored, so the next call returns false. If either
// version is missing nothing happens, and nothing is stored here.
bool InitialModel::checkDataStoreVersion() {
    const auto bundled = BundleConfiguration::dataStoreVersion();
    const auto stored = appPreferences_.dataStoreVersion();
    if (!bundled || !stored || *bundled == *stored) {
        return false;
    }
    SessionLogout::logout(kelvosdk::KelvoManager::sharedInstance(), User::makeStandard(), EventTracker::makeDefault());
    // Stored at once, also while the logout waits for the answer of its connected-state sheet.
    appPreferences_.setDataStoreVersion(*bundled);
    return true;
}

void InitialModel::handleConnectError(const std::optional<foundation::Error>& error) {
    if (!error) {
        return;
    }
    const std::int64_t code = error->code;
    // Only these three codes lead to a sheet; other errors end here without one.
    if (code != 998 && code != 701 && code != 533) {
        return;
    }
    // The engine may answer on the SDK's thread; sheets belong to the main thread.
    foundation::DispatchQueue::main().async([code] {
        Alert::showAccountRefusal(code, &SupportLinks::liveChat, {}, ExpiryPopupSource::AppLaunch);
    });
}

void InitialModel::loadLocations(const std::shared_ptr<KelvoDataFetcher>& fetcher) {
    if (!fetcher) {
        return;
    }
    // The fetcher keeps itself only weakly; the completion holds it until the SDK answered.
    fetcher->fetchLocations(fetcher->appPreference.countries(), [fetcher](const auto&) {});
}

void InitialModel::checkForUpdate(NetworkingProtocol& networking) {
    // Kept as a plain pointer, so the caller's object must outlive its use by this model. Until
    // this call, fetchDedicatedIp has nothing to send with and returns at once.
    networking_ = &networking;
    VersionCheck::request(networking, true);
    if (user_.loggedIn()) {
        fetchProfile();
    }
}

void InitialModel::fetchProfile() {
    // Takes the shared pointer instead of networking_, because the profile model is handed shared
    // ownership.
    const auto networking = Networking::sharedPointer();
    if (!networking) {
        return;
    }
    auto profile = std::make_shared<ProfileModel>(networking, User::makeStandard(), EventTracker::makeDefault(),
                                                  PreservedPreferences::makeStandard(), Kelvo::makeDefault(),
                                                  UserAuthentication::makeDefault());
    // The result is not used here, so a failed fetch passes without a report from this model.
    profile->fetchProfile([](const ProfileModel::ProfileResult&) {});
}

// The tokens in observers_ keep the registrations alive. Handlers that need a payload test its
// type first and ignore a notification that carries something else.
void InitialModel::addObservers() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(std::string(KelvoNotificationName::KelvoSDKInitialized),
                                            [this](const foundation::Notification&) { handleSDKInitialized(); }));
    observers_.push_back(center.addObserver(
        std::string(KelvoNotificationName::KelvoVPNStateNotification), [this](const foundation::Notification& n) {
            if (const auto* info = std::any_cast<Kelvo::ConnectionInfo>(&n.object)) {
                // The enum is widened to a plain integer so that handleStateChange can compare it
                // with the state constants above.
                handleStateChange(static_cast<std::int64_t>(info->state), info->manualDisconnection);
            }
        }));
    observers_.push_back(center.addObserver(std::string(User::LoggedInChanged),
                                            [this](const foundation::Notification& n) { handleLoggedInChange(n); }));
    observers_.push_back(center.addObserver(std::string(ShowDashboard), [this](const foundation::Notification& n) {
        if (const bool* show = std::any_cast<bool>(&n.object)) {
            showDashboard_.store(*show);
        }
    }));
    observers_.push_back(center.addObserver(std::string(VersionCheck::VersionCheckApiResponded),
                                            [this](const foundation::Notification& n) { handleVersionReply(n); }));
    observers_.push_back(center.addObserver(std::string(VPNAccountDidChangeNotification),
                                            [this](const foundation::Notification&) { fetchDedicatedIp(); }));
}

bool InitialModel::busy() const {
    // Without a status function the engine counts as idle, since 0 is neither connecting nor
    // connected.
    const std::int64_t status = engine_.currentVPNStatus ? engine_.currentVPNStatus() : 0;
    return status == vpnConnecting || status == vpnConnected;
}

void InitialModel::report(const Status& status) {
    // Loaded once, so the pointer that was tested is the one called even if the delegate is
    // replaced in between.
    if (Delegate* delegate = delegate_.load()) {
        delegate->didChangeStatus(status);
    }
}

void InitialModel::handleSDKInitialized() {
    // Locations are refreshed only while no tunnel is up or being set up. This part runs at every
    // announcement, unlike the auto-connect below.
    if (!busy()) {
        if (engine_.refreshRecommendedLocation) engine_.refreshRecommendedLocation();
        if (engine_.fetchLocations) engine_.fetchLocations();
    }
    // Returns before the flag below is set, so an account that becomes active later can still get
    // its auto-connect from a later announcement.
    if (User::makeStandard().status() != User::Status::Active) {
        return;
    }
    // The SDK may report itself ready more than once; auto-connect belongs to the launch.
    if (autoConnectScheduled_.exchange(true)) {
        return;
    }
    // The model may be gone when the delay ends. The weak pointer lets the callback notice that
    // without keeping anything alive.
    std::weak_ptr<bool> alive = alive_;
    foundation::DispatchQueue::main().asyncAfter(std::chrono::duration<double>(autoConnectDelay), [this, alive] {
        if (const auto live = alive.lock(); live && *live) {
            autoConnect();
        }
    });
}

// Empty when reconnecting is switched off, a forced update is pending, the tunnel is already busy,
// or the chosen source has no server. It only reads state, so it can be called without starting
// anything.
std::optional<InitialModel::ConnectRequest> InitialModel::autoConnectRequest() const {
    const UpdateAvailable pending = appPreferences_.updateAvailable();
    const UpdateRequirement requirement = updateRequirement(pending.availableVersion, pending.forcedTillVersion);
    if (!preference_.reconnectOnLaunch() || requirement == UpdateRequirement::ForcedUpdate || busy()) {
        return std::nullopt;
    }
    ServerPointer server;
    SelectedInterface interface = SelectedInterface::Recommended;
    // The stored number is cast unchecked and there is no default case; a number outside the enum
    // leaves server null and so gives no request.
    switch (static_cast<AutoConnectVia::Case>(preference_.autoConnectVia())) {
        case AutoConnectVia::AutoSelect:
        case AutoConnectVia::Recommended:
            server = appPreferences_.recommendedServer();
            interface = SelectedInterface::Recommended;
            break;
        case AutoConnectVia::LastConnected: {
            const auto recents = preference_.recents();
            // The first recent entry is taken as the last connected server; an empty list gives
            // null and ends in no request.
            server = recents.empty() ? nullptr : recents.front();
            interface = SelectedInterface::Recent;
            break;
        }
        case AutoConnectVia::Location:
            server = preference_.autoConnectServer();
            interface = SelectedInterface::List;
            break;
    }
    if (!server) {
        return std::nullopt;
    }
    // The route follows from the server's type, while interface records which list the choice came
    // from.
    return ConnectRequest{server, connectViaFor(server->type), interface};
}

// The request does not say why it is empty, so the conditions are tested again here. If the only
// thing lacking is a recommended server, a refresh is asked for; nothing here connects once it
// arrives. For a missing recent or chosen server nothing is done.
void InitialModel::autoConnect() {
    const auto request = autoConnectRequest();
    if (request) {
        if (engine_.connectToServer) engine_.connectToServer(*request);
        return;
    }
    const auto via = static_cast<AutoConnectVia::Case>(preference_.autoConnectVia());
    const bool recommended = via == AutoConnectVia::AutoSelect || via == AutoConnectVia::Recommended;
    const UpdateAvailable pending = appPreferences_.updateAvailable();
    const bool wanted = preference_.reconnectOnLaunch() && !busy() &&
                        updateRequirement(pending.availableVersion, pending.forcedTillVersion) !=
                            UpdateRequirement::ForcedUpdate;
    if (wanted && recommended && !appPreferences_.recommendedServer() && engine_.refreshRecommendedLocation) {
        engine_.refreshRecommendedLocation();
    }
}

void InitialModel::handleLoggedInChange(const foundation::Notification& notification) {
    const bool* loggedIn = std::any_cast<bool>(&notification.object);
    if (!loggedIn) {
        return;
    }
    report(Status{*loggedIn ? Status::Kind::LoggedIn : Status::Kind::LoggedOut});
}

// Decides what a version reply leads to. An up-to-date result is reported only for a check that is
// not silent, and an optional update is not reported here. A forced update is reported even for a
// silent check when idle; during a connection only a non-silent check gets a report, of the kind
// meant for connected users.
void InitialModel::handleVersionReply(const foundation::Notification& notification) {
    const auto* reply = std::any_cast<VersionCheckReply>(&notification.object);
    if (!reply) {
        return;
    }
    std::printf("version reply: %s\n", reply->version.encode().dump().c_str());
    // If the bundle has no version, the comparison is made with empty text.
    const auto installed = BundleConfiguration::shortVersion();
    const UpdateRequirement requirement =
        updateRequirement(reply->version.version, installed ? *installed : std::string());
    // A reply without its own notes address falls back to the general release notes page.
    const std::string note =
        reply->version.release_note_url.value_or(ShellLinks::releaseNotes().toString().toStdString());
    if (requirement == UpdateRequirement::UpToDate) {
        if (!reply->silent) report(Status{Status::Kind::AppUptoDate});
        return;
    }
    if (requirement != UpdateRequirement::ForcedUpdate) {
        return;
    }
    // Asking for a forced update now would cut into a running tunnel. handleStateChange makes up
    // for the silent case when the user disconnects.
    if (!busy()) {
        report(Status{Status::Kind::ForceUpdateAvailable, reply->version.version, note});
    } else if (!reply->silent) {
        report(Status{Status::Kind::ForceUpdateAvailableAndConnected});
    }
}

void InitialModel::fetchDedicatedIp() {
    if (!networking_) {
        return;
    }
    // A missing user name or uuid is sent as empty text; the request is not held back for it.
    nlohmann::json parameters{{"username", user_.vpnUsername().value_or("")}, {"uuid", user_.uuid().value_or("")}};
    std::weak_ptr<bool> alive = alive_;
    networking_->get<DedicatedIpResponseModel>(
        Endpoint::DedicatedIp, std::move(parameters), std::nullopt,
        [this, alive](foundation::Expected<DedicatedIpResponseModel> reply) {
            // The reply may come after the model is gone, so the handler is entered only while
            // alive_ still holds true.
            if (const auto live = alive.lock(); live && *live) {
                handleDedicatedIpReply(std::move(reply));
            }
        });
}

// A failure is stored in the preferences and leaves the engine's dedicated server untouched. A
// success builds a server entry from the reply and hands it to the engine, if the engine has a
// function to store it.
void InitialModel::handleDedicatedIpReply(foundation::Expected<DedicatedIpResponseModel> reply) {
    if (!reply) {
        preference_.setDedicatedIpApiError(reply.error());
        return;
    }
    const DedicatedIPDetail& detail = reply->dedicatedIPDetail;
    // The reply has only a country code and no display name, so the code fills both the first and
    // the last argument.
    auto server = std::make_shared<Server>(detail.countryISO, detail.host, ServerType::DedicatedIp, detail.countryISO);
    server->ip = detail.ip;
    server->host = detail.host;
    if (engine_.storeDedicatedServer) {
        engine_.storeDedicatedServer(server);
    }
}

void InitialModel::handleStateChange(std::int64_t state, bool manualDisconnection) {
    // Read again at each change, because a version reply may have altered the pending update since
    // the last one.
    const UpdateAvailable pending = appPreferences_.updateAvailable();
    const UpdateRequirement requirement = updateRequirement(pending.availableVersion, pending.forcedTillVersion);
    switch (state) {
        case stateConnected:
            // With a forced update pending, a successful connection reports LoggedIn.
            if (requirement == UpdateRequirement::ForcedUpdate) report(Status{Status::Kind::LoggedIn});
            break;
        case stateDisconnected:
            // Only a disconnect the user asked for brings up the forced update. State 3 with
            // manualDisconnection false, as after a dropped tunnel, reports nothing.
            if (requirement == UpdateRequirement::ForcedUpdate && manualDisconnection) {
                report(Status{Status::Kind::ForceUpdateAvailable, pending.availableVersion, pending.releaseNoteURL});
            }
            break;
        case stateUnableToConnect:
            // A failed connection is the one state here that also reports an optional update; a
            // forced one is reported whether or not the user acted.
            if (requirement == UpdateRequirement::OptionalUpdate) {
                report(Status{Status::Kind::UpdateAvailable, pending.availableVersion, pending.releaseNoteURL});
            } else if (requirement == UpdateRequirement::ForcedUpdate) {
                report(Status{Status::Kind::ForceUpdateAvailable, pending.availableVersion, pending.releaseNoteURL});
            }
            break;
        default:
            break;
    }
}

}  // namespace korvex
