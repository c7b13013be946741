#pragma once

// The server side of the scramble, for a lab: in the lab's server namespace it listens on
// its own port, undoes the scramble towards the lab's openvpn server and applies it to the
// replies, the way a scrambling server would. It keeps the first packet it saw on the wire.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Scramble.h"

namespace support {

class ScrambleMirror final {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::uint16_t Port = 2194;

    // With dropFirstReply the first reply of the server is lost, as on a lossy link (UDP).
    ScrambleMirror(std::string serverNamespace, korvex::Scramble scramble, bool tcp, bool dropFirstReply = false);
    ~ScrambleMirror();
    ScrambleMirror(const ScrambleMirror&) = delete;
    ScrambleMirror& operator=(const ScrambleMirror&) = delete;

    std::optional<Bytes> firstWirePacket();
    int droppedReplies() const { return dropped_; }
    // Whether it listens on its port (false when the namespace or the port was refused).
    bool listening() const { return listening_; }

private:
    bool wait(int fd);
    void keep(const std::uint8_t* data, std::size_t n);
    void run(const std::string& ns);
    void pumpDatagrams(int listenFd);
    void pumpStream(int client, int up);

    korvex::Scramble scramble_;
    bool tcp_, dropFirstReply_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> listening_{false};
    std::atomic<int> dropped_{0};
    std::mutex mutex_;
    std::optional<Bytes> first_;
    std::thread thread_;
};

}  // namespace support
