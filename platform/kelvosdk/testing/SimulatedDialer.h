#pragma once

// A dial that answers at once, with no tunnel behind it: test support only, which a
// test installs as the SDK's dial control (KelvoControl::simulateDials). The product
// libraries hold none of it, so the app never reports a connection that is not there.

#include <memory>
#include <mutex>
#include <vector>

#include "kelvosdk/Dialer.h"

namespace kelvosdk {

class SimulatedDialer final : public Dialer {
public:
    // The process-wide simulation while it is switched on; nothing otherwise.
    static std::shared_ptr<SimulatedDialer> active();
    static void setActive(bool on);

    void dial(const DialTarget& target, std::function<void(foundation::Expected<void>)> done) override;
    void hangUp() override {}

    // The targets dialled so far, without their passwords.
    std::vector<DialTarget> dialled() const;
    void forget();

private:
    mutable std::mutex mutex_;
    std::vector<DialTarget> dialled_;
};

}  // namespace kelvosdk
