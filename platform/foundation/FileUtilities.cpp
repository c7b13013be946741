/*
 * Reads whole files into memory and replaces files on disk through POSIX calls. The atomic write
 * fills a hidden temporary beside the target and renames it only after its contents are flushed,
 * so the order of those steps keeps the target whole. Open descriptors sit in a small owner that
 * closes them on early returns. Failures come back as POSIX-domain errors, except from
 * readOwnedFile, which answers any refusal with nothing.
 */
#include "FileUtilities.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace foundation {
namespace {

Error posixError(int code, std::string_view what, const std::filesystem::path& path) {
    return Error(std::string(POSIXErrorDomain), code,
                 fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

// Closes its descriptor on destruction. A negative value, from a failed open or after release(),
// means there is nothing to close; copying is deleted because two owners would close the same
// number twice.
class FileDescriptor final {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the span shrinks by n: 10 bytes with 4 accepted
// leaves 6 for the next round. On false, errno still holds the reason for the caller.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Expected<void> writeFileAtomically(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes, mode_t mode) {
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    // rename can't cross file systems, so the temporary shares the target's folder. For
    // data/a.json the template is data/.a.json.XXXXXX, and mkostemp fills in the X's in place.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(posixError(errno, "Cannot create a temporary file for", path));
    // errno comes in as an argument, so it is read before unlink can change it.
    auto discard = [&](int code, std::string_view what) {
        ::unlink(temporary.c_str());
        return fail(posixError(code, what, path));
    };
    // mkostemp opens the file to its owner alone; fchmod then sets the requested bits without the
    // umask.
    if (::fchmod(fd.get(), mode) != 0) return discard(errno, "Cannot set the mode of");
    if (!writeAll(fd.get(), bytes)) return discard(errno, "Cannot write");
    if (::fsync(fd.get()) != 0) return discard(errno, "Cannot flush");
    // release() runs first, so the destructor won't close the number again even if close fails.
    if (::close(fd.release()) != 0) return discard(errno, "Cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno, "Cannot replace");
    // The rename itself is durable only once the folder is flushed.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                   mode_t mode) {
    return writeFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

Expected<Data> readFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(posixError(errno, "Cannot open", path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(posixError(errno, "Cannot inspect", path));
    if (S_ISDIR(info.st_mode)) return fail(posixError(EISDIR, "Cannot read", path));
    Data data;
    // The size only guides the allocation. The loop reads until read returns 0, so a file that
    // grows or reports size 0 is still read to its end.
    data.reserve(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
    std::uint8_t buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(posixError(errno, "Cannot read", path));
        }
        if (n == 0) break;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

std::optional<std::string> readOwnedFile(const std::filesystem::path& path, uid_t owner, std::size_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    // These checks look at the open descriptor, not the path, so they describe the very file that
    // is read below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner ||
        static_cast<std::size_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Grown since it was looked at.
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

Expected<void> createDirectories(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        // For /a/b the parts are /, a and b; the root itself is never created.
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return fail(posixError(errno, "Cannot create the folder", partial));
    }
    struct stat info {};
    // EEXIST is also what mkdir gives for a plain file, so the finished path is checked to be a
    // folder.
    if (::stat(path.c_str(), &info) != 0) return fail(posixError(errno, "Cannot inspect", path));
    if (!S_ISDIR(info.st_mode)) return fail(posixError(ENOTDIR, "Not a folder:", path));
    return {};
}

}  // namespace foundation
