#include "codesign/Code.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "codesign/Signer.h"
#include "codesign/Status.h"

namespace codesign {

namespace {

// glibc 2.36 declares these without C linkage, so go through syscall(2).
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A file verified once is not verified again while it keeps its identity:
// device, inode, size, modification and change times (any write moves the
// change time, which only root can set back), and the same signature bytes.
struct Verified {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    std::vector<std::uint8_t> signature;

    bool operator==(const Verified& o) const {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
               same(changed, o.changed) && signature == o.signature;
    }
};

class VerifiedFiles final {
public:
    std::optional<SigningInformation> find(const Verified& key) {
        std::lock_guard lock(mutex_);
        for (const auto& [k, info] : entries_)
            if (k == key) return info;
        return std::nullopt;
    }
    void add(Verified key, SigningInformation info) {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= 64) entries_.clear();
        entries_.emplace_back(std::move(key), std::move(info));
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Verified, SigningInformation>> entries_;
};

VerifiedFiles& verifiedFiles() {
    static VerifiedFiles files;
    return files;
}

// A client's signature is the client's file: opened without following a link
// or blocking (a FIFO, a device), and read only when it is a regular file of
// a signature's size.
std::expected<std::vector<std::uint8_t>, int> readSignature(const std::filesystem::path& path) {
    auto invalid = std::unexpected(static_cast<int>(Status::signatureInvalid));
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::unexpected(static_cast<int>(Status::unsigned_)) : invalid;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > StaticCode::maximumSignatureSize) {
        ::close(fd);
        return invalid;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(StaticCode::maximumSignatureSize) + 1);
    std::size_t size = 0;
    while (size < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Grown since the fstat: no signature of ours is that large.
    if (size > static_cast<std::size_t>(StaticCode::maximumSignatureSize)) return invalid;
    bytes.resize(size);
    return bytes;
}

}  // namespace

std::expected<Code, int> Code::forPid(pid_t pid) {
    if (pid <= 0) return std::unexpected(static_cast<int>(Status::noSuchCode));
    int fd = pidfdOpen(pid);
    if (fd < 0) {
        return std::unexpected(errno == ESRCH ? static_cast<int>(Status::noSuchCode) : errno);
    }
    return Code(pid, fd);
}

Code::Code(Code&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_) { other.pidfd_ = -1; }

Code::~Code() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::expected<StaticCode, int> StaticCode::of(const Code& code) {
    auto link = "/proc/" + std::to_string(code.pid()) + "/exe";
    int fd = ::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno == ENOENT || errno == ESRCH
                                   ? static_cast<int>(Status::noSuchCode)
                                   : errno);
    }
    std::error_code ec;
    auto path = std::filesystem::read_symlink(link, ec);
    // Signal 0 through the pidfd: the process we pinned still runs, so the
    // pid was not reused between pidfd_open and the opens above.
    if (ec || pidfdSendSignal(code.pidfd(), 0) != 0) {
        ::close(fd);
        return std::unexpected(static_cast<int>(Status::noSuchCode));
    }
    return StaticCode(std::move(path), fd);
}

std::expected<StaticCode, int> StaticCode::of(const PeerProcess& process) {
    int fd = ::openat(process.procFolder(), "exe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(static_cast<int>(Status::noSuchCode));
    struct stat st{};
    char link[4096];
    ssize_t n = ::readlinkat(process.procFolder(), "exe", link, sizeof link);
    if (::fstat(fd, &st) != 0 || n <= 0 || static_cast<std::size_t>(n) >= sizeof link) {
        ::close(fd);
        return std::unexpected(static_cast<int>(Status::noSuchCode));
    }
    if (FileIdentity{st.st_dev, st.st_ino} != process.executable()) {
        ::close(fd);
        return std::unexpected(static_cast<int>(Status::staticCodeChanged));
    }
    return StaticCode(std::filesystem::path(std::string(link, static_cast<std::size_t>(n))), fd);
}

StaticCode::StaticCode(StaticCode&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), information_(std::move(other.information_)) {
    other.fd_ = -1;
}

StaticCode::~StaticCode() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, int> StaticCode::checkValidity() {
    information_.reset();
    auto signature = readSignature(Signer::signaturePath(path_));
    if (!signature) return std::unexpected(signature.error());
    // Read before the identity: see below.
    timespec clockBefore{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &clockBefore);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return std::unexpected(errno);
    if (!S_ISREG(st.st_mode) || st.st_size > maximumProgramSize)
        return std::unexpected(static_cast<int>(Status::signatureInvalid));
    Verified key{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, std::move(*signature)};
    if (auto known = verifiedFiles().find(key)) {
        information_ = std::move(*known);
        return {};
    }
    auto info = Signature::verifyFile(fd_, key.signature);
    if (!info) return std::unexpected(info.error());
    // Keyed by the identity taken before the read: a write meanwhile moves
    // the change time, so that entry is never found again. File times advance
    // by clock ticks on kernels without fine-grained change times, so a write
    // in the tick of the last one could keep the change time: only a file
    // changed before the tick in which its identity was taken is remembered.
    auto earlier = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    if (earlier(key.changed, clockBefore)) verifiedFiles().add(std::move(key), *info);
    information_ = std::move(*info);
    return {};
}

std::expected<CertificateList, int> StaticCode::claimedCertificates() const {
    auto signature = readSignature(Signer::signaturePath(path_));
    if (!signature) return std::unexpected(signature.error());
    return Signature::claimedChain(*signature);
}

std::expected<SigningInformation, int> StaticCode::signingInformation() {
    if (!information_) {
        auto valid = checkValidity();
        if (!valid) return std::unexpected(valid.error());
    }
    return *information_;
}

}  // namespace codesign
