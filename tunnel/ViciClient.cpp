/*
 * Talks to charon over its Unix control socket in length-prefixed packets. request() sends one
 * command and returns its answer; collect() also subscribes to an event for the length of the
 * command and gathers what is streamed. Both reopen the socket if it was dropped and drop it after
 * a failure, so a later call starts on a fresh stream. Each call has one deadline, shared by all
 * the packets it waits for, and one exchange must end before the next begins, since answers are
 * matched by order alone.
 */
#include "ViciClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "EnginePrivileges.h"

namespace korvex {

namespace {

// Far above any answer charon gives a client like ours.
constexpr std::uint32_t MaximumPacket = 1 << 20;

foundation::Error viciError(std::string_view what) { return foundation::Error("KorvexVici", 2, what); }

// Reads errno, so it must be called before anything else can change it.
foundation::Error posixError(std::string_view what) {
    return foundation::Error("KorvexVici", 2, what).withUnderlying(foundation::Error("NSPOSIXErrorDomain", errno, std::strerror(errno)));
}

}  // namespace

foundation::Expected<int> ViciClient::open(const std::string& socketPath, std::optional<gid_t> engineGroup) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path is needed for the terminating NUL, which the copy below includes.
    if (socketPath.size() >= sizeof(address.sun_path)) return foundation::fail(viciError("The control socket's path is too long"));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // SOCK_CLOEXEC keeps the socket from passing to programs this process executes.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return foundation::fail(posixError("Cannot make a control socket"));
    int connected = 0, connectError = 0;
    {
        // The group access lasts only for the connect. errno is copied inside the block because
        // the destructor of access runs before it is examined.
        EngineGroupAccess access(engineGroup);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        connectError = errno;
    }
    if (connected != 0) {
        // Restored for posixError(), and the error is built before close(), which may change errno
        // again.
        errno = connectError;
        auto error = posixError("Cannot reach charon's control socket");
        ::close(fd);
        return foundation::fail(error);
    }
    return fd;
}

// A client is made only around a connected socket; the path and group are kept so that reopen()
// can connect again.
foundation::Expected<std::unique_ptr<ViciClient>> ViciClient::connect(const std::string& socketPath,
                                                                     std::optional<gid_t> engineGroup) {
    auto fd = open(socketPath, engineGroup);
    if (!fd) return foundation::fail(fd.error());
    return std::unique_ptr<ViciClient>(new ViciClient(*fd, socketPath, engineGroup));
}

ViciClient::~ViciClient() { drop(); }

// -1 marks the client as disconnected, which makes a second drop harmless and tells reopen() to
// connect.
void ViciClient::drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

foundation::Expected<void> ViciClient::reopen() {
    if (fd_ >= 0) return {};
    auto fd = open(socketPath_, engineGroup_);
    if (!fd) return foundation::fail(fd.error());
    fd_ = *fd;
    return {};
}

// A packet is a four-byte big-endian length, the type byte, the name with its one-byte length if
// there is one, and the body. A seven-letter command with an empty body has a payload of 1 + 1 + 7
// = 9 bytes, so the header is 0, 0, 0, 9.
foundation::Expected<void> ViciClient::send(PacketType type, const std::string& name, const std::string& body) {
    std::string payload(1, static_cast<char>(type));
    if (!name.empty()) {
        payload.push_back(static_cast<char>(name.size()));
        payload += name;
    }
    payload += body;
    std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    std::string packet{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
    packet += payload;
    std::size_t sent = 0;
    while (sent < packet.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. A stream socket may take only part of the packet, hence the loop.
        auto n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return foundation::fail(posixError("Cannot write to charon's control socket"));
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

foundation::Expected<void> ViciClient::readExactly(char* into, std::size_t size,
                                                   std::chrono::steady_clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        // Worked out anew on each turn, so interruptions and partial reads do not extend the
        // deadline. Less than a whole millisecond left counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return foundation::fail(viciError("charon did not answer in time"));
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return foundation::fail(posixError("Cannot wait for charon"));
        // poll ran out of time; the check at the top of the loop reports it.
        if (ready == 0) continue;
        auto n = ::recv(fd_, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero from recv means the peer closed the stream, even in the middle of a packet.
        if (n == 0) return foundation::fail(viciError("charon closed its control socket"));
        if (n < 0) return foundation::fail(posixError("Cannot read charon's control socket"));
        got += static_cast<std::size_t>(n);
    }
    return {};
}

foundation::Expected<ViciClient::Packet> ViciClient::receive(std::chrono::steady_clock::time_point deadline) {
    unsigned char header[4];
    if (auto read = readExactly(reinterpret_cast<char*>(header), 4, deadline); !read) return foundation::fail(read.error());
    std::uint32_t size = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 | std::uint32_t(header[2]) << 8 | header[3];
    // At least the type byte must be there, and the upper bound is checked before memory of that
    // size is taken.
    if (size == 0 || size > MaximumPacket) return foundation::fail(viciError("charon sent a packet of a bad size"));
    std::string payload(size, '\0');
    if (auto read = readExactly(payload.data(), size, deadline); !read) return foundation::fail(read.error());
    Packet packet;
    packet.type = static_cast<std::uint8_t>(payload[0]);
    std::size_t at = 1;
    // These answers carry no name, so everything after the type byte is the body.
    if (packet.type == EventConfirm || packet.type == EventUnknown || packet.type == CommandResponse ||
        packet.type == CommandUnknown) {
        packet.body = payload.substr(at);
        return packet;
    }
    if (packet.type != Event) return foundation::fail(viciError("charon sent an unexpected packet"));
    // The cast to unsigned char keeps a length of 200 from turning negative.
    std::size_t nameSize = at < payload.size() ? static_cast<unsigned char>(payload[at]) : 0;
    // With a seven-letter name the payload needs at least 1 + 1 + 7 = 9 bytes, and the body starts
    // at offset 9. A payload of the type byte alone fails here too, as 2 > 1.
    if (at + 1 + nameSize > payload.size()) return foundation::fail(viciError("charon sent a truncated event"));
    packet.name = payload.substr(at + 1, nameSize);
    packet.body = payload.substr(at + 1 + nameSize);
    return packet;
}

foundation::Expected<ViciSection> ViciClient::request(const std::string& command, const ViciSection& message,
                                                      std::chrono::milliseconds timeout) {
    if (auto opened = reopen(); !opened) return foundation::fail(opened.error());
    auto answer = exchange(command, message, timeout);
    // After a failure, a late or half-read answer may remain in the stream and would be taken for
    // the next command's. Closing the socket discards it.
    if (!answer) drop();
    return answer;
}

foundation::Expected<ViciSection> ViciClient::exchange(const std::string& command, const ViciSection& message,
                                                       std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto body = encodeVici(message);
    if (!body) return foundation::fail(body.error());
    if (auto sent = send(CommandRequest, command, *body); !sent) return foundation::fail(sent.error());
    for (;;) {
        auto packet = receive(deadline);
        if (!packet) return foundation::fail(packet.error());
        // An event can arrive between the command and its answer; it is skipped without restarting
        // the deadline.
        if (packet->type == Event) continue;
        if (packet->type == CommandUnknown) return foundation::fail(viciError("charon does not know the command " + command));
        if (packet->type != CommandResponse) return foundation::fail(viciError("charon answered out of turn"));
        return decodeVici(packet->body);
    }
}

// Serves both registering and unregistering, which charon answers with the same confirmation.
// Events already on their way may come first and are discarded.
foundation::Expected<void> ViciClient::registration(PacketType type, const std::string& event,
                                                    std::chrono::steady_clock::time_point deadline) {
    if (auto sent = send(type, event, {}); !sent) return sent;
    for (;;) {
        auto packet = receive(deadline);
        if (!packet) return foundation::fail(packet.error());
        if (packet->type == Event) continue;
        if (packet->type == EventConfirm) return {};
        return foundation::fail(viciError("charon refused the event " + event));
    }
}

// Dropping the connection on failure also ends an event registration that stream() left behind
// when it returned early.
foundation::Expected<ViciClient::Streamed> ViciClient::collect(const std::string& command, const std::string& event,
                                                                   const ViciSection& message,
                                                                   std::chrono::milliseconds timeout,
                                                                   const EventHandler& onEvent) {
    if (auto opened = reopen(); !opened) return foundation::fail(opened.error());
    auto answer = stream(command, event, message, timeout, onEvent);
    if (!answer) drop();
    return answer;
}

foundation::Expected<ViciClient::Streamed> ViciClient::stream(const std::string& command, const std::string& event,
                                                              const ViciSection& message,
                                                              std::chrono::milliseconds timeout,
                                                              const EventHandler& onEvent) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Registration must be confirmed before the command is sent, or the first events could be
    // missed.
    if (auto registered = registration(EventRegister, event, deadline); !registered)
        return foundation::fail(registered.error());
    auto body = encodeVici(message);
    if (!body) return foundation::fail(body.error());
    if (auto sent = send(CommandRequest, command, *body); !sent) return foundation::fail(sent.error());
    Streamed streamed;
    for (;;) {
        auto packet = receive(deadline);
        if (!packet) return foundation::fail(packet.error());
        if (packet->type == Event) {
            if (packet->name != event) continue;
            auto entry = decodeVici(packet->body);
            if (!entry) return foundation::fail(entry.error());
            // The handler runs on the calling thread before the next packet is read, so the time
            // it takes counts against the deadline.
            if (onEvent) onEvent(*entry);
            streamed.events.push_back(std::move(*entry));
            continue;
        }
        // An unknown command ends here as well, unlike in exchange(), which names it.
        if (packet->type != CommandResponse) return foundation::fail(viciError("charon answered out of turn"));
        auto response = decodeVici(packet->body);
        if (!response) return foundation::fail(response.error());
        streamed.response = std::move(*response);
        break;
    }
    // Unregistering leaves the connection ready for the next exchange. If it fails, the call fails
    // and the events gathered are not returned, though onEvent has already seen them.
    if (auto unregistered = registration(EventUnregister, event, deadline); !unregistered)
        return foundation::fail(unregistered.error());
    return streamed;
}

}  // namespace korvex
