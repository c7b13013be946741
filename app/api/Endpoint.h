#pragma once

// The backend's route table: each route fixes its path, its host family (which
// host its URL is built for and how its reply is read) and the access-token
// scope that names the keychain slot of a refreshed token.

#include <span>
#include <string_view>

namespace korvex {

enum class Host { DialerGateway, S3, RemoteConfiguration, FusionAuth };

enum class AccessTokenScope { User, Authorization, Device, FAUser, None };

std::string_view rawValue(AccessTokenScope scope);

enum class Endpoint {
    Login,
    Password,
    Profile,
    SubmitTicket,
    CheckSurvey,
    EmailSignUp,
    VerifyEmail,
    RegisterPushToken,
    PushToken,
    CheckUpdateMac,
    CheckUpdateiOS,
    UpdateClientEmail,
    GetPublicIpAddress,
    DedicatedIp,
    KillDedicatedSession,
    DesiredOutcome,
    ReferAFriend,
    PortForwarding,
    FirebaseToken,
    AccountStatus,
    OtherDevices,
    ReadNotification,
    DeleteNotification,
    MigrateToEmail,
    MigrateToken,
    DownloadUpdateQA,
    DownloadUpdateAlpha,
    DownloadUpdateBeta,
    DownloadUpdate,
    UserInfo,
    UserInfo1,
    authToken,
    DownloadRemoteConfig,
};

std::span<const Endpoint> allEndpoints();

std::string_view path(Endpoint route);
Host host(Endpoint route);
AccessTokenScope scope(Endpoint route);
// False exactly for the asset and remote-configuration families.
bool usesDefaultParameters(Endpoint route);
// Whether the reply comes in the backend's envelope.
bool usesEnvelope(Host family);

}  // namespace korvex
