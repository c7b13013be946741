/*
 * Keeps a copy of the resolver file from before the first tunnel and puts it back after the last
 * one. A counter under the mutex tracks running tunnels: the first start saves the file, and the
 * end that brings the count to zero restores it. A saved copy left on disk by an earlier run
 * survives until recover or a last end uses it. The marker at the start of the content tells a
 * tunnel's file from anyone else's.
 */
#include "ResolverOriginal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/Log.h"

namespace netext {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "Service");
    return log;
}

foundation::Error posixError(int code, const std::string& what) {
    return foundation::Error("NSPOSIXErrorDomain", code, what + ": " + std::strerror(code));
}

foundation::Expected<void> writeAll(int fd, const std::string& content, const std::string& path) {
    std::size_t done = 0;
    // write may take just part of the content, so the loop goes on from what is done and retries
    // after a signal.
    while (done < content.size()) {
        auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return foundation::fail(posixError(errno, "write " + path));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

bool ResolverOriginal::isTunnelWritten(std::string_view content) { return content.starts_with(writtenMarker); }

std::optional<std::string> ResolverOriginal::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

foundation::Expected<void> ResolverOriginal::writeInPlace(const std::filesystem::path& path, const std::string& content) {
    // Opening the existing file keeps its inode, owner and mode and follows a symlink; 0644 counts
    // just when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return foundation::fail(posixError(errno, "open " + path.string()));
    auto written = writeAll(fd, content, path.string());
    ::close(fd);
    return written;
}

foundation::Expected<void> ResolverOriginal::writeAtomically(const std::filesystem::path& path, const std::string& content) {
    auto temporary = path.string() + ".new";
    ::unlink(temporary.c_str());
    // With the leftover unlinked, O_EXCL makes sure the file is newly created with mode 0600, not
    // one that appeared meanwhile.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return foundation::fail(posixError(errno, "open " + temporary));
    auto written = writeAll(fd, content, temporary);
    // Synced before the rename, so the final name never points to content that is not yet on disk.
    if (written && ::fsync(fd) != 0) written = foundation::fail(posixError(errno, "fsync " + temporary));
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = foundation::fail(posixError(errno, "rename " + temporary));
    if (!written) ::unlink(temporary.c_str());
    return written;
}

ResolverOriginal::ResolverOriginal(std::filesystem::path resolverFile, std::filesystem::path savedFile,
                                   bool resolverFileUsed)
    : resolverFile_(std::move(resolverFile)), savedFile_(std::move(savedFile)), resolverFileUsed_(resolverFileUsed) {}

void ResolverOriginal::recover() {
    std::lock_guard lock(mutex_);
    if (tunnels_ == 0) restoreLocked();
}

void ResolverOriginal::tunnelStarting() {
    std::lock_guard lock(mutex_);
    // The count rises even when the resolver file is not used, so that each tunnelEnded has its
    // match.
    if (tunnels_++ > 0 || !resolverFileUsed_) return;
    std::error_code ec;
    // An existing copy is the older original, so it is not overwritten.
    if (std::filesystem::exists(savedFile_, ec)) return;
    auto current = readFile(resolverFile_);
    if (!current || isTunnelWritten(*current)) return;
    if (auto saved = writeAtomically(savedFile_, *current); !saved)
        logger().error("Cannot keep the resolver's original: {}", saved.error().localizedDescription());
}

void ResolverOriginal::tunnelEnded() {
    std::lock_guard lock(mutex_);
    // From 2 the count drops to 1 and nothing is restored; from 1 it reaches 0 and the restore
    // runs. At 0 it stays there and still restores.
    if (tunnels_ > 0 && --tunnels_ > 0) return;
    restoreLocked();
}

void ResolverOriginal::restoreLocked() {
    auto original = readFile(savedFile_);
    if (!original) return;
    // Only a file a tunnel wrote is put back; anyone else's later edit stays.
    if (auto current = readFile(resolverFile_); current && isTunnelWritten(*current)) {
        if (auto restored = writeInPlace(resolverFile_, *original); !restored) {
            logger().error("Cannot restore the resolver: {}", restored.error().localizedDescription());
            // The saved copy stays after a failed write, so a later call can try again.
            return;
        }
        logger().info("Restored the resolver's original");
    }
    std::error_code ec;
    // Dropped also when someone else's edit was left in place, so the next first tunnel saves that
    // newer content.
    std::filesystem::remove(savedFile_, ec);
}

}  // namespace netext
