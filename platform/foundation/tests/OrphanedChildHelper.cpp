// Launches `/bin/sleep 60` as nobody with a parent-death signal, from a thread
// that ends at once, prints the child's pid and that thread's id, and waits to be killed.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "foundation/Process.h"

int main() {
    foundation::Process child("/bin/sleep", {"60"});
    auto privileges = foundation::Process::privilegesOfUser("nobody");
    if (!privileges) return 2;
    privileges->noNewPrivileges = true;
    privileges->parentDeathSignal = SIGKILL;
    child.setPrivileges(*privileges);
    bool launched = false;
    pid_t thread = 0;
    std::thread([&] {
        thread = ::gettid();
        launched = child.launch().has_value();
    }).join();
    if (!launched) return 3;
    std::printf("%d %d\n", child.pid(), thread);
    std::fflush(stdout);
    for (;;) ::pause();
}
