#pragma once

// The clone behind Process for a child that sheds privileges before it runs
// its program, which posix_spawn cannot do. Everything the child needs is
// prepared here, in the parent; the child itself only makes system calls.

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace foundation {

struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // Sources above firstFree, each with close-on-exec; stdin -1 reads /dev/null.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    const int* passed = nullptr;  // to become 3, 4, ...
    int passedCount = 0;
    int firstFree = 3;
    const char* directory = nullptr;
    const int* defaultSignals = nullptr;
    int defaultSignalCount = 0;

    const int* boundingSetDrops = nullptr;
    int boundingSetDropCount = 0;
    const gid_t* groups = nullptr;
    int groupCount = -1;  // -1: groups left as they are
    bool changeGroup = false;
    gid_t group = 0;
    bool changeUser = false;
    uid_t user = 0;
    std::uint64_t capabilities = 0;  // kept after the change of user
    bool noNewPrivileges = false;
    int parentDeathSignal = 0;
    int fileModeMask = -1;  // -1: left as it is
    pid_t parent = 0;

    // Filled in by a child that failed before its program ran.
    int failedStep = 0;
    int error = 0;
};

// The child's pid once it runs the program, or -1 with plan.failedStep and
// plan.error telling what failed. With a parent-death signal the clone is made
// on a thread that lives as long as this process, since the kernel sends the
// signal when the creating thread ends.
pid_t spawnPrivileged(ChildPlan& plan);
// What the child was doing at a failed step ("set user", ...).
std::string_view childStepName(int step);
// The step that is the program's own start: its failure is a failed launch.
bool isExecStep(int step);

}  // namespace foundation
