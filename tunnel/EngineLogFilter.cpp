/*
 * Drops a whole line when its lowercased copy holds a telltale phrase; the rest keep their
 * original case and pass through token redaction.
 */
#include "EngineLogFilter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvex {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Pushed options whose arguments are secrets: replace each argument list.
std::string redactPushedTokens(std::string line) {
    for (std::string_view option : {"auth-token-user", "auth-token"}) {
        for (std::size_t at = line.find(option); at != std::string::npos; at = line.find(option, at + 1)) {
            auto args = at + option.size();
            // The "auth-token" pass also hits "auth-token-user"; the '-' after it skips that
            // match.
            if (args >= line.size() || line[args] != ' ') continue;
            // Arguments end at a comma or quote: "auth-token abc,ping 5" becomes "auth-token
            // [redacted],ping 5".
            auto end = line.find_first_of(",'", args);
            line.replace(args, (end == std::string::npos ? line.size() : end) - args, " [redacted]");
        }
    }
    return line;
}

}  // namespace

std::optional<std::string> filterEngineLogLine(std::string_view line) {
    auto low = lower(line);
    // openvpn echoes every management command, the credential ones included.
    if (low.find("management: cmd") != std::string::npos) return std::nullopt;
    constexpr std::array secretWords = {"password", "username", "passphrase", "private key", "auth-user-pass"};
    for (auto word : secretWords)
        if (low.find(word) != std::string::npos) return std::nullopt;
    return redactPushedTokens(std::string(line));
}

}  // namespace korvex
