#pragma once

// The process at the other end of an accepted Unix socket, pinned at accept
// by a pidfd (the kernel's own, taken at connect, where it offers one), with
// what identifies the program it ran then: its executable's device and inode
// and its start time. Every later look at the process goes through the
// /proc folder opened while the pidfd showed the process alive, so a reused
// pid number never stands in for it.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace codesign {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class PeerProcess final {
public:
    // Errors are status codes (see Status.h).
    static std::expected<std::shared_ptr<const PeerProcess>, int> ofSocket(int fd);
    // A process of this machine by pid, pinned now (this process, or a test's child).
    static std::expected<std::shared_ptr<const PeerProcess>, int> ofPid(pid_t pid);

    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    int pidfd() const { return pidfd_; }
    // The /proc folder of the pinned process.
    int procFolder() const { return proc_; }
    // False when the kernel could not pin the peer at connect (before 6.5)
    // and the pidfd was opened by pid right after accept.
    bool pinnedAtConnect() const { return pinnedAtConnect_; }
    const FileIdentity& executable() const { return executable_; }
    unsigned long long startTime() const { return startTime_; }

    bool running() const;
    // Still running the program it ran at accept: noSuchCode once it has
    // ended, staticCodeChanged once it has executed another program.
    std::expected<void, int> unchanged() const;
    // Refuses a process that is being traced.
    std::expected<void, int> untraced() const;
    // What a hardened runtime would refuse: a tracer, a preloaded or
    // auditing library in its environment, and executable mappings of any
    // file other than its own program that root does not own or that others
    // may write.
    std::expected<void, int> runtimeIntact() const;
    // Whether a message whose credentials carry this pid (and, where the
    // kernel gave one, this pidfd) came from the pinned process.
    bool sent(pid_t senderPid, int senderPidfd) const;

private:
    PeerProcess() = default;
    static std::expected<std::shared_ptr<const PeerProcess>, int> pin(int pidfd, bool atConnect, uid_t uid);

    pid_t pid_ = 0;
    uid_t uid_ = static_cast<uid_t>(-1);
    int pidfd_ = -1;
    int proc_ = -1;
    bool pinnedAtConnect_ = false;
    FileIdentity executable_;
    unsigned long long startTime_ = 0;
};

// The pid a pidfd refers to in this process's pid namespace; 0 when it has ended.
pid_t pidOfPidfd(int pidfd);
// Whether a process's environment (the NUL-separated block of
// /proc/<pid>/environ) asks the dynamic loader to preload or audit a library.
bool environmentPreloads(std::string_view environ);

}  // namespace codesign
