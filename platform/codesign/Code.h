#pragma once

// A running process, pinned by a pidfd so that its pid cannot be reused
// under the check, and the static code (the executable file) it runs.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>

#include "codesign/PeerProcess.h"
#include "codesign/Signature.h"

namespace codesign {

class Code final {
public:
    // Errors are status codes (see Status.h).
    static std::expected<Code, int> forPid(pid_t pid);

    Code(Code&& other) noexcept;
    Code& operator=(Code&&) = delete;
    ~Code();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

private:
    Code(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    pid_t pid_;
    int pidfd_;
};

class StaticCode final {
public:
    // The file /proc/<pid>/exe names, opened while the pidfd shows the same
    // process still running.
    static std::expected<StaticCode, int> of(const Code& code);
    // The executable of a process pinned at accept, as long as it is the
    // file that process ran then.
    static std::expected<StaticCode, int> of(const PeerProcess& process);

    StaticCode(StaticCode&& other) noexcept;
    StaticCode& operator=(StaticCode&&) = delete;
    ~StaticCode();

    // What a program of ours and its signature come near (the app is tens of
    // MB, a signature a few KB); anything larger is refused unread.
    static constexpr off_t maximumProgramSize = off_t{1} << 30;
    static constexpr off_t maximumSignatureSize = 64 << 10;

    const std::filesystem::path& path() const { return path_; }

    // Reads the signature beside the file and checks it over the opened file's bytes.
    std::expected<void, int> checkValidity();
    // The chain the signature beside the file claims, read without hashing the
    // file; an error when there is no readable signature.
    std::expected<CertificateList, int> claimedCertificates() const;
    // The information of the last successful validity check (checked afresh if none).
    std::expected<SigningInformation, int> signingInformation();

private:
    StaticCode(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_;
    std::optional<SigningInformation> information_;
};

}  // namespace codesign
