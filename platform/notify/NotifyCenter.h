#pragma once

// Process-to-process notifications by name only, like Darwin's notify center:
// each observer binds its own datagram socket in $RUNDIR/notify/, and a post
// sends the name to every socket there. $RUNDIR is KORVEX_RUNTIME_DIR, else
// /run/korvexvpn.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/Error.h"

namespace notify {

std::string notifyDirectory();

class NotifyCenter final {
public:
    using Callback = std::function<void(const std::string& name)>;

    // Sends the name to every observer socket of the folder that `owner` owns
    // (root posts for the user it serves, never to another user's or to a
    // link's target); returns how many took it.
    static int post(std::string_view name, uid_t owner);

    // An observer of this process; callbacks run on its own reader thread.
    NotifyCenter();
    ~NotifyCenter();
    NotifyCenter(const NotifyCenter&) = delete;
    NotifyCenter& operator=(const NotifyCenter&) = delete;

    // Replaces an earlier callback for the same name; binds the socket on first use.
    foundation::Expected<void> observe(const std::string& name, Callback callback);
    void stopObserving(const std::string& name);

    static constexpr std::size_t maximumNameLength = 255;

private:
    foundation::Expected<void> bindLocked();
    void readLoop();

    std::mutex mutex_;
    std::map<std::string, Callback> callbacks_;
    int socket_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string path_;
    std::thread reader_;
};

}  // namespace notify
