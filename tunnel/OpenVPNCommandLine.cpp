#include <algorithm>
#include <cstdlib>

#include "OpenVPNProcessEngine.h"
#include "openvpn/EngineError.h"

// What openvpn is told on its command line, and what the engine takes to tell it.

namespace korvex {
namespace {

bool hasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

foundation::Expected<void> OpenVPNProcessEngine::provideCredentials(const EngineCredentials& credentials) {
    // A line break would end the management command and start another one.
    if (credentials.username.empty() || hasControlCharacter(credentials.username) ||
        hasControlCharacter(credentials.password))
        return foundation::fail(engineError(EngineErrorCode::credentialsFailure,
                                            "The credentials cannot be given to the engine.", true));
    credentials_ = credentials;
    return {};
}

std::vector<std::string> OpenVPNProcessEngine::arguments(const std::string& profilePath, const std::string& socketPath,
                                                         const std::string& device) const {
    return argumentsFor(configuration_, profilePath, socketPath, device);
}

std::vector<std::string> OpenVPNProcessEngine::argumentsFor(const std::optional<EngineConfiguration>& configuration,
                                                            const std::string& profilePath,
                                                            const std::string& socketPath,
                                                            const std::string& device) const {
    int verb = 3;
    if (configuration) {
        if (auto it = configuration->contentList.find("verb"); it != configuration->contentList.end())
            verb = std::clamp(std::atoi(it->second.c_str()), 0, 4);  // 5 and up log every packet
    }
    std::vector<std::string> args = {
        "--config", profilePath,
        // The device the tunnel program made; openvpn needs no privilege to open it again.
        "--dev", device, "--dev-type", "tun", "--disable-dco", "--nobind",
        "--ifconfig-noexec", "--route-noexec", "--persist-tun", "--persist-key",
        "--management", socketPath, "unix", "--management-client", "--management-hold",
        "--management-query-passwords", "--management-up-down",
        "--auth-user-pass", "--auth-nocache", "--auth-retry", "none",
        "--script-security", "1",
        "--verb", std::to_string(verb),
    };
    // Only a UDP client may send it; openvpn refuses the option over TCP.
    if (configuration && !configuration->server.tcp) args.insert(args.end(), {"--explicit-exit-notify", "1"});
    if (configuration && configuration->forceAesCbcCiphersuites) {
        // A cipher list alone still lets TLS 1.3 pick AES-GCM, so the version is capped too.
        args.insert(args.end(), {"--tls-version-max", "1.2", "--tls-cipher",
                                 "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
                                 "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256"});
    }
    return args;
}

}  // namespace korvex
