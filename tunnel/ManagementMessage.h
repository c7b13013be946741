#pragma once

// One line from openvpn's management socket, parsed. Real-time lines start
// with '>'; anything else is a command reply. Unknown kinds are kept as Other
// so a newer openvpn never breaks the reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvex {

struct ManagementMessage {
    struct Info { std::string text; };
    struct Hold { int waitSeconds = 0; };
    struct PasswordNeeded { std::string type; };
    struct PasswordFailed { std::string type; };
    struct State {
        std::string name;
        std::string reason;
        std::string localAddress;
        std::string remoteAddress;
    };
    struct Log { std::string flags; std::string text; };
    struct ByteCount { std::uint64_t in = 0; std::uint64_t out = 0; };
    struct UpDown { bool up = false; };
    struct UpDownEnv { std::string name; std::string value; };
    struct UpDownEnd {};
    struct Fatal { std::string text; };
    struct Success { std::string text; };
    struct Failure { std::string text; };
    struct Other { std::string kind; std::string text; };

    using Kind = std::variant<Info, Hold, PasswordNeeded, PasswordFailed, State, Log, ByteCount,
                              UpDown, UpDownEnv, UpDownEnd, Fatal, Success, Failure, Other>;

    static ManagementMessage parse(std::string_view line);

    Kind kind;
};

}  // namespace korvex
