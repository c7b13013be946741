#include "ScrambleEngineHooks.h"

#include <pwd.h>

#include <memory>
#include <mutex>

#include "ScrambleProfile.h"
#include "ScrambleRelay.h"

namespace korvex {
namespace {

constexpr std::string_view errorDomain = "KorvexScramble";

struct State {
    std::mutex mutex;
    std::unique_ptr<ScrambleRelay> relay;
};

// openvpn opens its socket as root and, after a restart, as the user it drops to.
std::vector<uid_t> openvpnUids() {
    std::vector<uid_t> uids{0};
    if (const passwd* nobody = ::getpwnam("nobody")) uids.push_back(nobody->pw_uid);
    return uids;
}

}  // namespace

ScrambleEngineHooks makeScrambleEngineHooks() {
    auto state = std::make_shared<State>();
    ScrambleEngineHooks hooks;
    hooks.transformProfile = [state](const std::string& text) -> foundation::Expected<std::string> {
        auto profile = ScrambleProfile::parse(text);
        if (!profile.option().ok()) return foundation::fail(foundation::Error(std::string(errorDomain), 1, profile.option().error));
        std::lock_guard lock(state->mutex);
        state->relay.reset();
        if (!profile.relayed()) return profile.render({});
        ScrambleRelay::Options options;
        options.allowedPeerUids = openvpnUids();
        auto relay = std::make_unique<ScrambleRelay>(profile.option().scramble, profile.upstreams(), options);
        if (auto error = relay->bind(); !error.empty())
            return foundation::fail(foundation::Error(std::string(errorDomain), 2, error));
        auto rendered = profile.render(relay->ports());
        state->relay = std::move(relay);
        return rendered;
    };
    hooks.startRelay = [state]() -> foundation::Expected<void> {
        std::lock_guard lock(state->mutex);
        if (!state->relay) return {};
        if (auto error = state->relay->start(); !error.empty())
            return foundation::fail(foundation::Error(std::string(errorDomain), 3, error));
        return {};
    };
    hooks.stopRelay = [state] {
        std::lock_guard lock(state->mutex);
        if (state->relay) state->relay->stop();
    };
    return hooks;
}

}  // namespace korvex
