#pragma once

// Work on a client's behalf that may block for as long as the client likes
// (reading its files, which may sit on a file system it serves itself): run
// on a thread of its own and waited for until a deadline. Work still running
// then is left to end on its own, holding only what it captured, so it should
// capture what bounds how many such threads a user can leave (their
// connection slot).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace xpc {

// How long a root service gives the check of one client.
inline constexpr std::chrono::seconds clientCheckDeadline{10};

template <class R>
std::optional<R> within(std::chrono::steady_clock::duration limit, std::function<R()> work) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    try {
        std::thread([state, work = std::move(work)] {
            R value = work();
            std::lock_guard lock(state->mutex);
            state->result.emplace(std::move(value));
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_for(lock, limit, [&] { return state->result.has_value(); })) return std::nullopt;
    return std::move(state->result);
}

}  // namespace xpc
