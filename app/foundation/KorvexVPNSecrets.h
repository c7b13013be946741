#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace korvex {

// The app's secret settings, read from a property list (role → text) that only
// its owner may read: KORVEX_SECRETS_FILE, else
// $XDG_CONFIG_HOME/KorvexVPN/secrets.plist. No value is ever in the source or
// a log, and errors name roles, never values.
class KorvexVPNSecrets final {
public:
    static constexpr std::string_view ErrorDomain = "KorvexVPNSecrets";
    enum ErrorCode : std::int64_t { NoFile = 1, Unreadable = 2, TooOpen = 3, Malformed = 4, MissingRole = 5 };

    // Roles as the file names them.
    static constexpr std::string_view sdkSecretKeyRole = "sdkSecretKey";
    static constexpr std::string_view rsaPrivateKeyRole = "rsaPrivateKey";
    static constexpr std::string_view aesKeyRole = "aesKey";
    static constexpr std::string_view aesIVRole = "aesIV";
    static constexpr std::string_view analyticsTokenRole = "analyticsToken";
    static constexpr std::string_view memberAreaConstantRole = "memberAreaConstant";
    // The hosted backend's sign-in service: its host and its API key.
    static constexpr std::string_view hostedBackendHostRole = "hostedBackendHost";
    static constexpr std::string_view hostedBackendApiKeyRole = "hostedBackendApiKey";
    // The pre-shared key of the IPSec (IKEv1) servers.
    static constexpr std::string_view ipsecSharedSecretRole = "ipsecSharedSecret";

    static foundation::Expected<std::filesystem::path> defaultPath();
    static foundation::Expected<KorvexVPNSecrets> load();
    // Refused when the file is group- or other-readable, or not a dictionary.
    static foundation::Expected<KorvexVPNSecrets> load(const std::filesystem::path& path);

    foundation::Expected<std::string> value(std::string_view role) const;

    // The VPN SDK's key: 40 lowercase hex digits.
    foundation::Expected<std::string> sdkSecretKey() const { return value(sdkSecretKeyRole); }
    foundation::Expected<std::string> ipsecSharedSecret() const { return value(ipsecSharedSecretRole); }
    // The backend's VPN-password key: base64 of a PKCS#1 RSAPrivateKey DER, one line.
    foundation::Expected<std::string> rsaPrivateKey() const { return value(rsaPrivateKeyRole); }
    // Token replies: 64 lowercase hex digits of key, 32 upper-case hex digits of IV.
    foundation::Expected<std::string> aesKey() const { return value(aesKeyRole); }
    foundation::Expected<std::string> aesIV() const { return value(aesIVRole); }
    // The analytics project token: 6 ASCII letters.
    foundation::Expected<std::string> analyticsToken() const { return value(analyticsTokenRole); }
    // The member-area link constant: 6 ASCII letters.
    foundation::Expected<std::string> memberAreaConstant() const { return value(memberAreaConstantRole); }

private:
    KorvexVPNSecrets(std::filesystem::path path, foundation::Dictionary values)
        : path_(std::move(path)), values_(std::move(values)) {}

    std::filesystem::path path_;
    foundation::Dictionary values_;
};

}  // namespace korvex
