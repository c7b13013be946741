// launchctl stand-in: unloading a launchd job stops its systemd units.

#include <string>
#include <vector>

#include "launchctl/Launchctl.h"

#ifndef KORVEX_SYSTEMCTL_PROGRAM
#define KORVEX_SYSTEMCTL_PROGRAM "/usr/bin/systemctl"
#endif

int main(int argc, char** argv) {
    launchd::Launchctl launchctl([](const std::vector<std::string>& arguments) {
        return foundation::Process::run(KORVEX_SYSTEMCTL_PROGRAM, arguments);
    });
    return launchctl.run(std::vector<std::string>(argv + 1, argv + argc));
}
