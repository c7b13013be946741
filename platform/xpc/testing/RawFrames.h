#pragma once

// Reading the services' frames straight off a socket, as an attacking client would, for
// tests that speak the wire protocol without `xpc::Connection`.

#include "foundation/KeyedUnarchiver.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace xpc::testing {

// The next whole frame, or nothing at the hang-up or when no byte comes within
// timeoutMs (-1 waits for good).
inline std::optional<foundation::ArchiveDictionary> readFrame(int fd, int timeoutMs = -1) {
    auto exactly = [fd, timeoutMs](std::uint8_t* out, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            auto n = ::read(fd, out + done, size - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint8_t header[4];
    if (!exactly(header, 4)) return std::nullopt;
    foundation::Data body((std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | header[3]);
    if (!exactly(body.data(), body.size())) return std::nullopt;
    auto value = foundation::KeyedUnarchiver::unarchivedObject(
        body, {"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData"});
    if (!value || !value->toDictionary()) return std::nullopt;
    return *value->toDictionary();
}

inline std::string kindOf(const foundation::ArchiveDictionary& message) {
    auto it = message.find("kind");
    return it != message.end() && it->second.toText() ? *it->second.toText() : "";
}

}  // namespace xpc::testing
