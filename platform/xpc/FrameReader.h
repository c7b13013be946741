#pragma once

// Reads length-prefixed frames (4 bytes, big-endian, then the body) from a
// stream socket. A frame that has begun must arrive whole within the frame
// time. On a root service's side it also judges every piece by the sender's
// credentials, which the kernel attaches to each message: a piece from
// another process than the pinned peer, or a peer that has executed another
// program or is being traced, ends the reading.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "codesign/PeerProcess.h"
#include "foundation/Error.h"

namespace xpc {

class FrameReader final {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds frameTime{5};

    // Without a peer, frames are read without credentials.
    FrameReader(int fd, std::shared_ptr<const codesign::PeerProcess> peer = nullptr,
                std::chrono::milliseconds frameTime = FrameReader::frameTime);

    // The next frame's body. `deadline`, when given, bounds the wait for its
    // first byte as well. Fails at hang-up, at a frame over `maximum` bytes,
    // at the deadline, and when a piece fails the peer's judgement.
    foundation::Expected<foundation::Data> read(std::uint32_t maximum,
                                                std::optional<Clock::time_point> deadline = std::nullopt);

    // Asks the kernel for the sender's credentials (and pidfd, answering
    // whether it gives one) with every message. A root service calls it at
    // accept, before it writes anything: a message sent before it carries
    // no credentials and is refused.
    static bool passCredentials(int fd);

private:
    foundation::Expected<void> readExactly(std::uint8_t* out, std::size_t size,
                                           std::optional<Clock::time_point>& deadline);

    int fd_;
    std::shared_ptr<const codesign::PeerProcess> peer_;
    std::chrono::milliseconds frameTime_;
    bool pidfds_ = false;
};

}  // namespace xpc
