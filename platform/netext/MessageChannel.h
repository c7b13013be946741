#pragma once

// Property-list dictionaries over a stream socket, each framed by its length
// (4 bytes, big-endian). Frames are bounded; sends from several threads do not
// interleave. The channel owns the descriptor.

#include <cstdint>
#include <mutex>
#include <sys/types.h>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace netext {

class MessageChannel final {
public:
    static constexpr std::uint32_t maximumFrame = 4 * 1024 * 1024;

    explicit MessageChannel(int fd) : fd_(fd) {}
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    foundation::Expected<void> send(const foundation::Dictionary& message);
    // Blocks; an error at the peer's hang-up or on a malformed frame.
    foundation::Expected<foundation::Dictionary> receive();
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
    std::mutex sendMutex_;
};

// Error values carried in messages, and back.
foundation::Dictionary encodeError(const foundation::Error& error);
foundation::Error decodeError(const foundation::Dictionary& encoded);

}  // namespace netext
