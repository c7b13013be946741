#pragma once

// The lines the bench and the program under measurement exchange: the program reports each
// step on KORVEX_PROBE_FD and waits on KORVEX_PROBE_IN_FD for the bench to have measured.

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace probe {

// The program waits this long after a step before reporting it, so its memory has settled.
constexpr int settleMs = 3000;

inline int fdFrom(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

inline int inputFd() { return fdFrom("KORVEX_PROBE_IN_FD", STDIN_FILENO); }

inline void tell(const char* line) {
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] auto written = ::write(fdFrom("KORVEX_PROBE_FD", STDOUT_FILENO), text.data(), text.size());
}

}  // namespace probe
