#pragma once

// The launchctl stand-in: `unload <plist>` stops the systemd units named
// after the job's label (the plist's file name): its socket first, so nothing
// starts it again, then its service.

#include <functional>
#include <string>
#include <vector>

#include "foundation/Process.h"

namespace launchd {

class Launchctl final {
public:
    using Systemctl = std::function<foundation::Expected<foundation::ProcessResult>(
        const std::vector<std::string>& arguments)>;

    explicit Launchctl(Systemctl systemctl) : systemctl_(std::move(systemctl)) {}

    // Returns the exit status; messages go to standard error.
    int run(const std::vector<std::string>& arguments);

private:
    Systemctl systemctl_;
};

}  // namespace launchd
