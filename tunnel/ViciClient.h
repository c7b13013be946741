#pragma once

// A blocking client of charon's control socket: one request at a time,
// answered within a deadline; list commands stream their entries as events.
// Answers carry no request id, so after a time-out or any broken exchange a
// late answer could be taken for the next request's: the connection is
// closed then, and the next request opens a new one.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViciMessage.h"
#include "foundation/Error.h"

namespace korvex {

class ViciClient final {
public:
    // Through the engine's group when one is given (see EngineGroupAccess), for every reconnection too.
    static foundation::Expected<std::unique_ptr<ViciClient>> connect(const std::string& socketPath,
                                                                     std::optional<gid_t> engineGroup);
    ~ViciClient();
    ViciClient(const ViciClient&) = delete;
    ViciClient& operator=(const ViciClient&) = delete;

    foundation::Expected<ViciSection> request(const std::string& command, const ViciSection& message,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    struct Streamed {
        ViciSection response;
        std::vector<ViciSection> events;
    };
    // Each streamed entry as it arrives, before the answer.
    using EventHandler = std::function<void(const ViciSection&)>;
    // The answer and what the command streamed as `event` (list entries, log lines), in order.
    foundation::Expected<Streamed> collect(const std::string& command, const std::string& event,
                                           const ViciSection& message,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                           const EventHandler& onEvent = {});

private:
    ViciClient(int fd, std::string socketPath, std::optional<gid_t> engineGroup)
        : fd_(fd), socketPath_(std::move(socketPath)), engineGroup_(engineGroup) {}
    static foundation::Expected<int> open(const std::string& socketPath, std::optional<gid_t> engineGroup);
    foundation::Expected<void> reopen();
    void drop();
    enum PacketType : std::uint8_t {
        CommandRequest = 0,
        CommandResponse = 1,
        CommandUnknown = 2,
        EventRegister = 3,
        EventUnregister = 4,
        EventConfirm = 5,
        EventUnknown = 6,
        Event = 7
    };
    struct Packet {
        std::uint8_t type = 0;
        std::string name;
        std::string body;
    };
    foundation::Expected<ViciSection> exchange(const std::string& command, const ViciSection& message,
                                               std::chrono::milliseconds timeout);
    foundation::Expected<Streamed> stream(const std::string& command, const std::string& event,
                                          const ViciSection& message, std::chrono::milliseconds timeout,
                                          const EventHandler& onEvent);
    foundation::Expected<void> send(PacketType type, const std::string& name, const std::string& body);
    foundation::Expected<Packet> receive(std::chrono::steady_clock::time_point deadline);
    foundation::Expected<void> readExactly(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline);
    foundation::Expected<void> registration(PacketType type, const std::string& event,
                                            std::chrono::steady_clock::time_point deadline);

    int fd_;
    const std::string socketPath_;
    const std::optional<gid_t> engineGroup_;
};

}  // namespace korvex
