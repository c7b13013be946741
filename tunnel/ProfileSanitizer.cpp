/*
 * Filters an openvpn profile line by line and returns the remaining text, the names it removed and
 * the names openvpn is told to tolerate. A line is tested as block content, then as a tag, a blank
 * or comment, and last as a directive; the open block's name carries the state from one line to
 * the next. Names are compared in lower case.
 */
#include "ProfileSanitizer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace korvex {
namespace {

// Directives owned by the tunnel program itself, or that run, load, read or
// write something on the machine on the profile's say-so.
constexpr std::array forbiddenNames = std::to_array<std::string_view>({
    "up", "down", "down-pre", "up-delay", "up-restart", "route-up", "route-pre-down", "ipchange",
    "tls-verify", "tls-export-cert", "client-connect", "client-disconnect", "learn-address",
    "auth-user-pass-verify", "script-security", "plugin", "config", "daemon", "log", "log-append",
    "syslog", "writepid", "cd", "chroot", "user", "group", "iproute", "dev", "dev-type", "dev-node",
    "auth-user-pass", "askpass", "status", "replay-persist", "tmp-dir", "setcon",
});

// These stay in the profile but are listed in an ignore-unknown-option header, so an openvpn that
// lacks one skips it instead of refusing the profile.
constexpr std::array ignorableNames = std::to_array<std::string_view>({
    "allow-name-constraints", "block-outside-dns", "dhcp-pre-release", "dhcp-release", "dhcp-renew",
    "ip-win32", "keysize", "ncp-disable", "register-dns", "tun-persist", "windows-driver",
});

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Cuts at the first whitespace after an optional leading "--": "  --Remote host 1194" gives
// "remote".
std::string directiveName(std::string_view line) {
    line = trim(line);
    if (line.starts_with("--")) line.remove_prefix(2);
    auto end = std::ranges::find_if(line, [](unsigned char c) { return std::isspace(c); });
    return lower(line.substr(0, static_cast<std::size_t>(end - line.begin())));
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::ranges::find(list, name) != list.end();
}

}  // namespace

bool ProfileSanitizer::isForbidden(std::string_view directive) {
    auto name = lower(directive);
    // The prefix test also covers longer names such as management-hold.
    if (name.starts_with("management")) return true;
    return std::ranges::find(forbiddenNames, name) != forbiddenNames.end();
}

ProfileSanitizer::Result ProfileSanitizer::sanitize(std::string_view profile) {
    Result result;
    std::string kept;
    std::string openBlock;  // inline block being copied or dropped; empty outside one
    bool dropBlock = false;
    auto noteRemoved = [&](const std::string& name) {
        if (!contains(result.removedDirectives, name)) result.removedDirectives.push_back(name);
    };

    while (!profile.empty()) {
        auto newline = profile.find('\n');
        std::string_view line = profile.substr(0, newline);
        // A last line without a newline uses up the rest, which ends the loop.
        profile.remove_prefix(newline == std::string_view::npos ? profile.size() : newline + 1);
        if (line.find('\0') != std::string_view::npos) continue;
        auto trimmed = trim(line);

        // Block content such as key text is not read as directives, and only the matching closing
        // tag ends it; an unclosed block takes in the rest of the profile. A connection block is
        // the exception, since its lines are directives and must pass the checks below.
        if (!openBlock.empty() && openBlock != "connection") {
            if (lower(trimmed) == "</" + openBlock + ">") {
                if (!dropBlock) kept.append(line).append("\n");
                openBlock.clear();
                dropBlock = false;
            } else if (!dropBlock) {
                kept.append(line).append("\n");
            }
            continue;
        }
        if (trimmed.starts_with("</")) {
            openBlock.clear();
            kept.append(line).append("\n");
            continue;
        }
        if (trimmed.starts_with('<') && trimmed.ends_with('>')) {
            // "<CA>" gives "ca"; a forbidden block is dropped up to and including its closing tag.
            openBlock = lower(trimmed.substr(1, trimmed.size() - 2));
            dropBlock = isForbidden(openBlock);
            if (dropBlock) noteRemoved(openBlock);
            else kept.append(line).append("\n");
            continue;
        }
        if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';')) {
            kept.append(line).append("\n");
            continue;
        }
        auto name = directiveName(trimmed);
        // The profile's own ignore-unknown-option goes too, leaving just the header built at the
        // end.
        if (name == "ignore-unknown-option" || isForbidden(name)) {
            noteRemoved(name);
            continue;
        }
        if (std::ranges::find(ignorableNames, name) != ignorableNames.end() &&
            !contains(result.ignoredOptions, name))
            result.ignoredOptions.push_back(name);
        kept.append(line).append("\n");
    }

    // The header comes first so openvpn reads it before the options it names: "register-dns" alone
    // becomes "ignore-unknown-option register-dns", then "register-dns".
    if (!result.ignoredOptions.empty()) {
        std::string header = "ignore-unknown-option";
        for (const auto& name : result.ignoredOptions) header += " " + name;
        result.profile = header + "\n" + kept;
    } else {
        result.profile = std::move(kept);
    }
    return result;
}

}  // namespace korvex
