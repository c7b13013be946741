#pragma once

// Property-list dictionaries over a stream socket, each framed by its length
// (4 bytes, big-endian). Frames are bounded; sends from several threads do not
// interleave. The channel owns the descriptor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "xpc/FrameReader.h"

namespace netext {

class MessageChannel final {
public:
    static constexpr std::uint32_t maximumFrame = 4 * 1024 * 1024;

    // With a peer, every message is judged by the process that sent it (see
    // xpc::FrameReader). A frame must arrive whole within the frame time.
    explicit MessageChannel(int fd, std::shared_ptr<const codesign::PeerProcess> peer = nullptr)
        : fd_(fd), reader_(fd, std::move(peer)) {}
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    foundation::Expected<void> send(const foundation::Dictionary& message);
    // Blocks (until the deadline, when given); an error at the peer's
    // hang-up, on a malformed, late or misjudged frame.
    foundation::Expected<foundation::Dictionary> receive(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Wakes a blocked receive() and refuses further traffic.
    void shutdown();

    int fd() const { return fd_; }
    struct Peer {
        pid_t pid = 0;
        uid_t uid = 0;
    };
    foundation::Expected<Peer> peer() const;

private:
    int fd_;
    xpc::FrameReader reader_;
    std::mutex sendMutex_;
};

// Error values carried in messages, and back.
foundation::Dictionary encodeError(const foundation::Error& error);
foundation::Error decodeError(const foundation::Dictionary& encoded);

}  // namespace netext
