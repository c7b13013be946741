#pragma once

// The launchctl stand-in: `unload <plist>` answers for the job named after the
// plist's file name. A job here is an on-demand service behind a socket the
// service manager keeps; unloading it ends its running instance only, which
// the instance does itself once the unload succeeded, so the socket stays and
// the next request starts the installed program. Stopping the socket too
// would leave every user without a kill switch until an administrator acts.

#include <string>
#include <vector>

namespace launchd {

class Launchctl final {
public:
    // Returns the exit status; messages go to standard error.
    int run(const std::vector<std::string>& arguments);
};

}  // namespace launchd
