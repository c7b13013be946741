/*
 * Finds, checks and decodes the secrets file, then answers lookups by role. The path comes from
 * the environment; the file is opened once, and its type, permissions and size are checked on that
 * descriptor before a byte is read. Each failure returns an error with its own code and a
 * description, so callers can tell a missing file from a refused one.
 */
#include "KorvexVPNSecrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "foundation/PropertyList.h"

namespace korvex {
namespace {

// 1048576 bytes; a file of exactly this size still passes.
constexpr std::size_t maximumSize = 1 << 20;

foundation::Error secretsError(KorvexVPNSecrets::ErrorCode code, std::string description) {
    return foundation::Error(std::string(KorvexVPNSecrets::ErrorDomain), code, description);
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A variable set to empty text counts as unset.
const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

foundation::Expected<std::filesystem::path> KorvexVPNSecrets::defaultPath() {
    if (const char* file = nonEmptyEnv("KORVEX_SECRETS_FILE")) return std::filesystem::path(file);
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME: with "conf" and a HOME of /home/u
    // the result lies under /home/u/.config. KORVEX_SECRETS_FILE is taken as given, relative or
    // not.
    if (const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = nonEmptyEnv("HOME"))
        config = std::filesystem::path(home) / ".config";
    else
        return foundation::fail(
            secretsError(NoFile, "no secrets file: neither KORVEX_SECRETS_FILE, XDG_CONFIG_HOME nor HOME is set"));
    return config / "KorvexVPN" / "secrets.plist";
}

foundation::Expected<KorvexVPNSecrets> KorvexVPNSecrets::load() {
    auto path = defaultPath();
    if (!path) return foundation::fail(path.error());
    return load(*path);
}

foundation::Expected<KorvexVPNSecrets> KorvexVPNSecrets::load(const std::filesystem::path& path) {
    // Checking the opened file, not the path, leaves no gap for a swap in between.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        return foundation::fail(secretsError(error == ENOENT ? NoFile : Unreadable,
                                             fmt::format("cannot open the secrets file {}: {}",
                                                         path.string(), std::strerror(error))));
    }
    struct stat info {};
    // The open above is non-blocking so that a FIFO at the path cannot hang it before this check
    // turns it away.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return foundation::fail(
            secretsError(Unreadable, fmt::format("the secrets file {} is not a regular file", path.string())));
    // Mode 0644 has both tested bits and is refused; 0600 has neither and passes.
    if (info.st_mode & (S_IRGRP | S_IROTH))
        return foundation::fail(secretsError(
            TooOpen, fmt::format("the secrets file {} is readable by others (mode {:o}); make it 0600",
                                 path.string(), info.st_mode & 07777)));
    if (static_cast<std::size_t>(info.st_size) > maximumSize)
        return foundation::fail(
            secretsError(Malformed, fmt::format("the secrets file {} is too large", path.string())));

    // The size is fixed here, so bytes appended to the file later are not read.
    foundation::Data bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the read is no failure; the same range is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the unfilled tail if the file shrank after its size was taken.
    bytes.resize(done);

    auto decoded = foundation::PropertyList::decode(bytes);
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!decoded || !decoded->toDictionary())
        return foundation::fail(secretsError(
            Malformed, fmt::format("the secrets file {} is not a property-list dictionary", path.string())));
    return KorvexVPNSecrets(path, std::move(*decoded->toDictionary()));
}

// An absent role and a value that is not text give the same MissingRole error. An empty text
// counts as found.
foundation::Expected<std::string> KorvexVPNSecrets::value(std::string_view role) const {
    const auto it = values_.find(role);
    const std::string* text = it == values_.end() ? nullptr : it->second.toText();
    if (!text)
        return foundation::fail(secretsError(
            MissingRole, fmt::format("the secrets file {} holds no text for \"{}\"", path_.string(), role)));
    return *text;
}

}  // namespace korvex
