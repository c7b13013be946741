/*
 * A delegate for tests that turns every manager callback into one entry of a shared list, so a
 * test can check which events came, in what order and with what data. The callbacks all go through
 * add, which appends under a mutex; calls and names read under the same mutex, so a test may poll
 * while the manager is still reporting from another thread.
 */
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvosdk/KelvoManagerDelegate.h"

namespace kelvosdk::testing {

// Records each delegate call by name with the thread it came on.
class RecordingDelegate final : public KelvoManagerDelegate {
public:
    // Fields a callback has no value for stay empty; "paused", for example, carries only its name
    // and thread.
    struct Call {
        std::string name;
        std::thread::id thread;
        std::optional<KelvoConnectionDetails> details;
        std::optional<foundation::Error> error;
        std::optional<KelvoLocation> location;
    };

    // Returns a copy, since a reference would let the caller read the list after the lock is gone.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& c : calls_) out.push_back(c.name);
        return out;
    }

    void kelvoManagerDidInitialized(KelvoManager&) override { add("initialized"); }
    void kelvoManagerDidConnecting(KelvoManager&) override { add("connecting"); }
    void kelvoManagerDidConnect(const KelvoConnectionDetails& d) override { add("connect", d); }
    void kelvoManagerDidPaused(KelvoManager&) override { add("paused"); }
    void kelvoManagerDidDisconnect(const KelvoConnectionDetails& d) override { add("disconnect", d); }
    void kelvoManagerOnUnableToAccessInternet(KelvoManager&, const KelvoConnectionDetails& d) override {
        add("noInternet", d);
    }
    void kelvoManagerOnRedialing(const KelvoConnectionDetails& d, const std::optional<foundation::Error>& e) override {
        add("redialing", d, e);
    }
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>& e,
                                       const KelvoConnectionDetails& d) override {
        add("dialError", d, e);
    }
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<KelvoLocation>& l,
                                                  const std::optional<foundation::Error>& e) override {
        add("location", std::nullopt, e, l);
    }

private:
    // Runs on the thread that made the callback, so the id taken here is the manager's calling
    // thread, not the test's.
    void add(std::string name, std::optional<KelvoConnectionDetails> details = std::nullopt,
             std::optional<foundation::Error> error = std::nullopt,
             std::optional<KelvoLocation> location = std::nullopt) {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{std::move(name), std::this_thread::get_id(), std::move(details), std::move(error),
                              std::move(location)});
    }
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace kelvosdk::testing
