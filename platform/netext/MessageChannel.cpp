/*
 * Carries dictionaries over a socket as property lists, each behind a four-byte length, and turns
 * errors into such dictionaries and back. send() encodes first and then writes header and body
 * under a mutex. receive() leaves framing, size limit and deadline to the frame reader and checks
 * what the body decodes to. It does not take the send mutex, so a blocked reader does not hold up
 * senders.
 */
#include "MessageChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/PropertyList.h"

namespace netext {
namespace {

foundation::Error channelError(int code, std::string_view what) {
    return foundation::Error("NSPOSIXErrorDomain", code, std::string(what) + ": " + std::strerror(code));
}

}  // namespace

MessageChannel::~MessageChannel() {
    if (fd_ >= 0) ::close(fd_);
}

foundation::Expected<void> MessageChannel::send(const foundation::Dictionary& message) {
    auto encoded = foundation::PropertyList::encode(foundation::Value(message));
    if (!encoded) return foundation::fail(encoded.error());
    // Checked before the first byte goes out, so refusing a message leaves the stream in step.
    if (encoded->size() > maximumFrame) return foundation::fail(channelError(EMSGSIZE, "message"));
    std::uint32_t length = static_cast<std::uint32_t>(encoded->size());
    // Most significant byte first: a length of 300 is sent as 0, 0, 1, 44.
    std::uint8_t header[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                              static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // Held across header and body, because bytes of another message between them would be read as
    // part of this frame.
    std::lock_guard lock(sendMutex_);
    for (auto [data, size] : {std::pair<const std::uint8_t*, std::size_t>{header, 4},
                              std::pair<const std::uint8_t*, std::size_t>{encoded->data(), encoded->size()}}) {
        std::size_t sent = 0;
        while (sent < size) {
            // The socket may accept only part of the data, so the loop resumes at sent.
            // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a signal that could end
            // the process.
            auto n = ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return foundation::fail(channelError(errno ? errno : EPIPE, "send"));
            sent += static_cast<std::size_t>(n);
        }
    }
    return {};
}

foundation::Expected<foundation::Dictionary> MessageChannel::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto body = reader_.read(maximumFrame, deadline);
    if (!body) return foundation::fail(body.error());
    if (body->empty()) return foundation::fail(channelError(EMSGSIZE, "frame"));
    auto value = foundation::PropertyList::decode(*body);
    if (!value) return foundation::fail(value.error());
    const auto* dictionary = value->toDictionary();
    if (!dictionary) return foundation::fail(channelError(EPROTO, "message is not a dictionary"));
    return *dictionary;
}

// The descriptor stays open until the destructor, so its number cannot be reused while a thread is
// still leaving receive().
void MessageChannel::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

foundation::Expected<MessageChannel::Peer> MessageChannel::peer() const {
    // SO_PEERCRED reports the credentials recorded when the sockets were connected, not those of
    // whoever writes now.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return foundation::fail(channelError(errno, "peer credentials"));
    return Peer{credentials.pid, credentials.uid};
}

foundation::Dictionary encodeError(const foundation::Error& error) {
    return {{"domain", error.domain}, {"code", error.code}, {"description", error.localizedDescription()}};
}

// Does not fail on incomplete input: a missing key or a value of another type becomes empty text
// or code 0.
foundation::Error decodeError(const foundation::Dictionary& encoded) {
    auto text = [&](const char* key) {
        auto it = encoded.find(key);
        const std::string* t = it == encoded.end() ? nullptr : it->second.toText();
        return t ? *t : std::string();
    };
    auto it = encoded.find("code");
    auto code = it == encoded.end() ? std::nullopt : it->second.toInteger();
    return foundation::Error(text("domain"), code.value_or(0), text("description"));
}

}  // namespace netext
