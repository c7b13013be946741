/*
 * Gathers whole frames from a stream socket. read takes the length and then the body through
 * readExactly, which waits in poll and receives without blocking, so that a slow sender cannot
 * hold it past the deadline. With a peer set, each piece is judged by its attached credentials
 * before it counts, and the peer is checked again once the body is whole. After a failure the
 * stream may stand inside a frame, so reading cannot be taken up again.
 */
#include "xpc/FrameReader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Newer than the C library's headers here.
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace xpc {

namespace {

foundation::Error failure(int code, std::string_view what) {
    return foundation::Error("NSPOSIXErrorDomain", code, std::string(what));
}

}  // namespace

FrameReader::FrameReader(int fd, std::shared_ptr<const codesign::PeerProcess> peer,
                         std::chrono::milliseconds frameTime)
    : fd_(fd), peer_(std::move(peer)), frameTime_(frameTime) {
    if (peer_) pidfds_ = passCredentials(fd_);
}

bool FrameReader::passCredentials(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Only the pidfd option decides the answer. Where the kernel lacks it, a missing pidfd is no
    // ground for refusal later.
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSPIDFD, &on, sizeof on) == 0;
}

foundation::Expected<foundation::Data> FrameReader::read(std::uint32_t maximum,
                                                         std::optional<Clock::time_point> deadline) {
    std::uint8_t header[4];
    if (auto ok = readExactly(header, sizeof header, deadline); !ok) return foundation::fail(ok.error());
    std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | header[3];
    // Tested before the buffer is allocated, so a header claiming nearly 4 GiB costs no memory.
    if (size > maximum) return foundation::fail(failure(EMSGSIZE, "frame too large"));
    foundation::Data body(size);
    if (auto ok = readExactly(body.data(), size, deadline); !ok) return foundation::fail(ok.error());
    if (peer_) {
        // Done after the last byte, because a process keeps its pid when it executes another
        // program and may do so while the frame is arriving.
        if (auto same = peer_->unchanged(); !same) return foundation::fail(failure(EPERM, "the peer has changed"));
        if (auto traced = peer_->untraced(); !traced) return foundation::fail(failure(EPERM, "the peer is traced"));
    }
    return body;
}

foundation::Expected<void> FrameReader::readExactly(std::uint8_t* out, std::size_t size,
                                                    std::optional<Clock::time_point>& deadline) {
    std::size_t done = 0;
    while (done < size) {
        int timeout = -1;
        if (deadline) {
            // Rounded up, so that 0.4 ms left gives a wait of 1 ms and not an early timeout.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return foundation::fail(failure(ETIMEDOUT, "frame not whole in time"));
            timeout = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return foundation::fail(failure(errno, "poll"));
        if (ready == 0) continue;

        // Holds one set of credentials, one pidfd and eight passed descriptors. If more comes, the
        // kernel sets MSG_CTRUNC, and a read with a peer fails.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                                      CMSG_SPACE(sizeof(int) * 8)];
        iovec iov{out + done, size - done};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return foundation::fail(failure(errno, "recv"));
        if (n == 0) return foundation::fail(failure(ECONNRESET, "peer hung up"));

        std::optional<ucred> credentials;
        int senderPidfd = -1;
        bool foreignDescriptors = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            std::size_t length = c->cmsg_len - CMSG_LEN(0);
            if (c->cmsg_type == SCM_CREDENTIALS && length >= sizeof(ucred)) {
                ucred value;
                std::memcpy(&value, CMSG_DATA(c), sizeof value);
                credentials = value;
            } else if (c->cmsg_type == SCM_PIDFD && length >= sizeof(int)) {
                std::memcpy(&senderPidfd, CMSG_DATA(c), sizeof(int));
            } else if (c->cmsg_type == SCM_RIGHTS) {
                // Nobody here takes descriptors from a client; close what came.
                for (std::size_t i = 0; i + sizeof(int) <= length; i += sizeof(int)) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i, sizeof fd);
                    ::close(fd);
                }
                foreignDescriptors = true;
            }
        }
        bool judged = !peer_ || (credentials && !(message.msg_flags & MSG_CTRUNC) && !foreignDescriptors &&
                                 (!pidfds_ || senderPidfd >= 0) &&
                                 peer_->sent(credentials->pid, senderPidfd));
        // Closed only after sent has used it; each received pidfd is a new descriptor of this
        // process and would otherwise leak.
        if (senderPidfd >= 0) ::close(senderPidfd);
        if (!judged) return foundation::fail(failure(EPERM, "a message from another process than the peer"));

        // The header's first byte starts the clock. The body's call shares the deadline by
        // reference and min keeps the earlier time: with 5 s per frame, a header begun at 0 s and
        // a body begun at 3 s must still end by 5 s, not 8 s.
        if (done == 0 && !deadline) deadline = Clock::now() + frameTime_;
        else if (done == 0) deadline = std::min(*deadline, Clock::now() + frameTime_);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace xpc
