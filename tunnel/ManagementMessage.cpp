/*
 * Turns one line from OpenVPN's management interface into a typed message. parse sorts lines by
 * their start: those with '>' are real-time messages, which realTime splits further by kind, and
 * the rest are command replies or plain output. Input that fits no known form is kept as Other,
 * and missing or unreadable fields become empty text or 0, so parsing reports no errors.
 */
#include "ManagementMessage.h"

#include <charconv>
#include <vector>

namespace korvex {
namespace {

// Splits at the first maxFields - 1 commas and leaves later ones in the last field: "a,b,c,d" with
// 3 gives "a", "b" and "c,d".
std::vector<std::string> splitFields(std::string_view text, std::size_t maxFields) {
    std::vector<std::string> fields;
    while (fields.size() + 1 < maxFields) {
        auto comma = text.find(',');
        if (comma == std::string_view::npos) break;
        fields.emplace_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
    fields.emplace_back(text);
    return fields;
}

// The whole text has to be a number: "12" gives 12, while "12x", empty text or an overflowing
// value gives nullopt.
template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The quoted type in "Need 'Auth' username/password" or "Verification Failed: 'Auth'".
std::string quotedType(std::string_view text) {
    auto open = text.find('\'');
    if (open == std::string_view::npos) return {};
    auto close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

ManagementMessage::Kind realTime(std::string_view kind, std::string_view body) {
    using M = ManagementMessage;
    if (kind == "INFO") return M::Info{std::string(body)};
    if (kind == "HOLD") {
        // The wait is what follows the last colon, so "Waiting for hold release:10" gives 10. A
        // missing, unreadable or negative number counts as 0.
        auto colon = body.rfind(':');
        int wait = 0;
        if (colon != std::string_view::npos) wait = number<int>(body.substr(colon + 1)).value_or(0);
        return M::Hold{wait < 0 ? 0 : wait};
    }
    if (kind == "PASSWORD") {
        if (body.starts_with("Verification Failed")) return M::PasswordFailed{quotedType(body)};
        if (body.starts_with("Need ")) return M::PasswordNeeded{quotedType(body)};
        return M::Other{std::string(kind), std::string(body)};
    }
    if (kind == "STATE") {
        auto f = splitFields(body, 9);
        // Pads short lines so the indexes below exist: "5,WAIT" gives WAIT and three empty fields.
        // The leading field is dropped.
        f.resize(9);
        return M::State{f[1], f[2], f[3], f[4]};
    }
    if (kind == "LOG") {
        // The limit of 3 keeps commas in the log text: "5,I,a,b" gives "I" and "a,b".
        auto f = splitFields(body, 3);
        f.resize(3);
        return M::Log{f[1], f[2]};
    }
    if (kind == "BYTECOUNT") {
        auto f = splitFields(body, 2);
        f.resize(2);
        return M::ByteCount{number<std::uint64_t>(f[0]).value_or(0), number<std::uint64_t>(f[1]).value_or(0)};
    }
    if (kind == "UPDOWN") {
        if (body == "UP") return M::UpDown{true};
        if (body == "DOWN") return M::UpDown{false};
        // Has to come before the "ENV," prefix test, which would take the end marker for a
        // variable named END.
        if (body == "ENV,END") return M::UpDownEnd{};
        if (body.starts_with("ENV,")) {
            body.remove_prefix(4);
            // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
            auto eq = body.find('=');
            if (eq == std::string_view::npos) return M::UpDownEnv{std::string(body), {}};
            return M::UpDownEnv{std::string(body.substr(0, eq)), std::string(body.substr(eq + 1))};
        }
        return M::Other{std::string(kind), std::string(body)};
    }
    if (kind == "FATAL") return M::Fatal{std::string(body)};
    return M::Other{std::string(kind), std::string(body)};
}

}  // namespace

ManagementMessage ManagementMessage::parse(std::string_view line) {
    // Without this, the '\r' of a CRLF line would stay in the last field, and an exact comparison
    // such as the one with "UP" would fail.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('>')) {
        line.remove_prefix(1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return {Other{std::string(line), {}}};
        return {realTime(line.substr(0, colon), line.substr(colon + 1))};
    }
    if (line.starts_with("SUCCESS:")) {
        line.remove_prefix(8);
        if (line.starts_with(' ')) line.remove_prefix(1);
        return {Success{std::string(line)}};
    }
    if (line.starts_with("ERROR:")) {
        line.remove_prefix(6);
        if (line.starts_with(' ')) line.remove_prefix(1);
        return {Failure{std::string(line)}};
    }
    return {Other{{}, std::string(line)}};
}

}  // namespace korvex
