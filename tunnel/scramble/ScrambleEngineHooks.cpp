/*
 * Hands out three closures that share one mutex-guarded relay. transformProfile has to run first:
 * it checks the profile, binds a relay for the servers found and writes the relay's ports into the
 * text it returns. startRelay and stopRelay then act on that relay, and do nothing when the
 * profile needed none.
 */
#include "ScrambleEngineHooks.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "ScrambleProfile.h"
#include "ScrambleRelay.h"

namespace korvex {
namespace {

// Code 1 stands for a refused option, 2 for a failed bind, 3 for a failed start.
constexpr std::string_view errorDomain = "KorvexScramble";

struct State {
    std::mutex mutex;
    std::unique_ptr<ScrambleRelay> relay;
};

// openvpn runs as this tunnel's engine identity under a root tunnel program, else as the program's own
// user; root's own processes may always reach the relay, as they may reach anything.
std::vector<uid_t> openvpnUids(std::optional<uid_t> engineUser) {
    if (::geteuid() != 0) return {::geteuid()};
    std::vector<uid_t> uids{0};
    if (engineUser) uids.push_back(*engineUser);
    return uids;
}

}  // namespace

ScrambleEngineHooks makeScrambleEngineHooks(std::optional<uid_t> engineUser) {
    auto state = std::make_shared<State>();
    ScrambleEngineHooks hooks;
    hooks.transformProfile = [state, engineUser](const std::string& text) -> foundation::Expected<std::string> {
        auto profile = ScrambleProfile::parse(text);
        if (!profile.option().ok()) return foundation::fail(foundation::Error(std::string(errorDomain), 1, profile.option().error));
        std::lock_guard lock(state->mutex);
        // A refused profile returns above and leaves the former relay in place; past this point
        // that relay is gone, even if the new bind fails.
        state->relay.reset();
        if (!profile.relayed()) return profile.render({});
        ScrambleRelay::Options options;
        options.allowedPeerUids = openvpnUids(engineUser);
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
        // The stopped relay stays in the state until the next accepted profile replaces or drops
        // it.
        if (state->relay) state->relay->stop();
    };
    return hooks;
}

}  // namespace korvex
