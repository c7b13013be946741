#pragma once

// What the tunnel program and its engines are started without: tracing or
// reading other processes, and passing over file permissions. Taken from their
// bounding set, no program they run can gain them back.

#include <linux/capability.h>

#include <vector>

namespace netext {

inline const std::vector<int>& tunnelBoundingSetDrops() {
    static const std::vector<int> drops = {CAP_SYS_PTRACE, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    return drops;
}

}  // namespace netext
