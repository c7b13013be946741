/*
 * Turns a profile's text into a checked list of directives and writes that list out again as
 * openvpn's configuration. parse() bounds and lexes the text, then hands each directive to take(),
 * which consults the tables below and either keeps it, notes its name as dropped, or refuses, and
 * the first refusal ends the parse. Server lines, ports and protocols are not kept as directives
 * but remembered apart, and port() later searches them. A <connection> block goes through take()
 * once more, one level deep, with its own defaults.
 */
#include "openvpn/OpenVPNProfile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <span>

namespace korvex {
namespace {

using Check = bool (*)(std::string_view);

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Letters, digits and the extra characters, from 1 to `most` bytes. It refuses the empty string,
// which is why callers may look at front() or back() after it succeeds.
bool madeOf(std::string_view a, std::string_view extra, std::size_t most) {
    return !a.empty() && a.size() <= most && std::ranges::all_of(a, [&](char c) {
        return isAlnum(c) || extra.find(c) != std::string_view::npos;
    });
}

// Nine digits at most, so the largest value, 999999999, fits a 32-bit long and std::stol in
// portNumber() cannot overflow.
bool number(std::string_view a) { return !a.empty() && a.size() <= 9 && std::ranges::all_of(a, isDigit); }
// A leading dash or dot is refused, so the word cannot look like an option or a hidden or relative
// path; a slash is not in the set at all.
bool name(std::string_view a) { return madeOf(a, "_.-", 64) && a.front() != '-' && a.front() != '.'; }
bool list(std::string_view a) { return madeOf(a, "_.:?+!@=-", 250) && a.front() != '-' && a.front() != '.'; }
// Bare digits without a prefix: "a0" passes, while "0xa0" gets through madeOf() but fails on its
// x.
bool hex(std::string_view a) { return madeOf(a, "", 8) && std::ranges::all_of(a, [](char c) { return isxdigit(static_cast<unsigned char>(c)); }); }
// Takes any characters, blanks and quotes included; quoted() makes them one word again when the
// line is written.
bool text(std::string_view a) { return !a.empty() && a.size() <= 250; }
// The scramble relay counts its arguments' characters; this only bounds their bytes.
bool scrambleText(std::string_view a) { return a.size() < OpenVPNProfileLexer::maximumScrambleLine; }
// The longest dotted address has 15 characters, so longer input is turned away before it is
// copied. The copy is needed because inet_pton wants a terminated string.
bool ipv4(std::string_view a) {
    in_addr out{};
    return a.size() < 16 && inet_pton(AF_INET, std::string(a).c_str(), &out) == 1;
}
bool ipv6(std::string_view a) {
    in6_addr out{};
    return a.size() < 46 && inet_pton(AF_INET6, std::string(a).c_str(), &out) == 1;
}
bool host(std::string_view a) { return OpenVPNEndpoint::isHost(a); }
bool netmask(std::string_view a) {
    in_addr out{};
    if (a.size() >= 16 || inet_pton(AF_INET, std::string(a).c_str(), &out) != 1) return false;
    auto bits = ntohl(out.s_addr);
    return (bits & (~bits >> 1)) == 0;  // ones, then zeros
}
bool maskOrDefault(std::string_view a) { return a == "default" || netmask(a); }
bool netGateway(std::string_view a) { return a == "net_gateway"; }
bool metric(std::string_view a) { return a == "default" || number(a); }
// A SHA-256 fingerprint: 32 bytes in hexadecimal, separated by colons.
bool fingerprint(std::string_view a) {
    // 32 pairs of digits and 31 colons make 95 characters; the colons then stand at 2, 5, 8 and so
    // on, where i % 3 is 2.
    if (a.size() != 95) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i % 3 == 2 ? a[i] != ':' : !isxdigit(static_cast<unsigned char>(a[i]))) return false;
    return true;
}
bool endpointOrServer(std::string_view a) { return a == "client" || a == "server"; }
bool keyDirection(std::string_view a) { return a == "0" || a == "1"; }
bool tlsVersion(std::string_view a) { return a == "1.0" || a == "1.1" || a == "1.2" || a == "1.3"; }
bool orHighest(std::string_view a) { return a == "or-highest"; }
bool x509Type(std::string_view a) { return a == "subject" || a == "name" || a == "name-prefix"; }
bool certProfile(std::string_view a) { return a == "legacy" || a == "preferred" || a == "suiteb" || a == "insecure"; }
bool filterAction(std::string_view a) { return a == "accept" || a == "ignore" || a == "reject"; }
bool gatewayFlag(std::string_view a) {
    constexpr std::array flags = std::to_array<std::string_view>(
        {"def1", "local", "autolocal", "bypass-dhcp", "bypass-dns", "block-local", "ipv6", "!ipv4"});
    return std::ranges::find(flags, a) != flags.end();
}
bool lzo(std::string_view a) { return a == "yes" || a == "no" || a == "adaptive"; }
bool compression(std::string_view a) {
    return a == "lzo" || a == "lz4" || a == "lz4-v2" || a == "stub" || a == "stub-v2" || a == "migrate";
}
bool allowCompression(std::string_view a) { return a == "yes" || a == "no" || a == "asym"; }
bool mtuFlag(std::string_view a) { return a == "mtu" || a == "fixed"; }
bool mtuOnly(std::string_view a) { return a == "mtu"; }
bool topology(std::string_view a) { return a == "subnet" || a == "net30" || a == "p2p"; }

// What one directive may carry. Without `repeats` the number of checks is also the largest number
// of arguments: route has a least of 3 and four checks, so it takes 3 or 4. With `repeats` there
// is no upper count, and the list must hold at least one check.
struct Rule {
    std::string_view name;
    std::size_t least;
    std::vector<Check> arguments;  // the last one repeats when `repeats`
    bool repeats = false;
    // Reported through takesText(); the checks themselves run the same either way.
    bool text = false;             // its arguments are free text
};

// The table of accepted plain directives, built on the first call and never changed, so pointers
// into it stay valid. A directive without arguments has an empty check list, which makes any
// argument a refusal. A name that take() handles earlier, such as those in droppedNames, would
// never reach an entry here.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> all = {
        {"client", 0, {}}, {"pull", 0, {}}, {"tls-client", 0, {}}, {"route-nopull", 0, {}},
        {"block-ipv6", 0, {}}, {"float", 0, {}}, {"mute-replay-warnings", 0, {}}, {"ping-timer-rem", 0, {}},
        {"push-peer-info", 0, {}},
        {"remote-cert-tls", 1, {endpointOrServer}}, {"ns-cert-type", 1, {endpointOrServer}},
        {"remote-cert-ku", 1, {hex}, true}, {"remote-cert-eku", 1, {text}, false, true},
        {"verify-x509-name", 1, {text, x509Type}, false, true},
        {"key-direction", 1, {keyDirection}},
        {"auth", 1, {name}}, {"cipher", 1, {name}}, {"data-ciphers-fallback", 1, {name}},
        {"data-ciphers", 1, {list}}, {"ncp-ciphers", 1, {list}},
        {"tls-version-min", 1, {tlsVersion, orHighest}}, {"tls-version-max", 1, {tlsVersion}},
        {"tls-cipher", 1, {list}}, {"tls-ciphersuites", 1, {list}}, {"tls-groups", 1, {list}},
        {"tls-cert-profile", 1, {certProfile}},
        {"reneg-sec", 1, {number, number}}, {"reneg-bytes", 1, {number}}, {"reneg-pkts", 1, {number}},
        {"hand-window", 1, {number}}, {"tran-window", 1, {number}}, {"tls-timeout", 1, {number}},
        {"pull-filter", 2, {filterAction, text}, false, true},
        {"route-metric", 1, {number}},
        {"redirect-gateway", 0, {gatewayFlag}, true}, {"redirect-private", 0, {gatewayFlag}, true},
        {"explicit-exit-notify", 0, {number}}, {"replay-window", 1, {number, number}},
        {"comp-lzo", 0, {lzo}}, {"compress", 0, {compression}}, {"allow-compression", 1, {allowCompression}},
        {"sndbuf", 1, {number}}, {"rcvbuf", 1, {number}},
        {"ping", 1, {number}}, {"ping-restart", 1, {number}}, {"ping-exit", 1, {number}},
        {"keepalive", 2, {number, number}},
        {"tun-mtu", 1, {number}}, {"tun-mtu-extra", 1, {number}}, {"link-mtu", 1, {number}},
        {"mssfix", 0, {number, mtuFlag}}, {"fragment", 1, {number, mtuOnly}},
        {"connect-retry", 1, {number, number}}, {"connect-retry-max", 1, {number}},
        {"connect-timeout", 1, {number}}, {"server-poll-timeout", 1, {number}},
        {"topology", 1, {topology}},
        {"peer-fingerprint", 1, {fingerprint}},
        // Kept outside the tunnel, by root; openvpn reports it like any route.
        {"route", 3, {ipv4, maskOrDefault, netGateway, metric}},
        // The scramble relay checks it and removes it before openvpn runs.
        {"scramble", 0, {scrambleText, scrambleText, scrambleText}, false, true},
    };
    return all;
}

// Returns null for a name without a rule; the caller goes on to the other tables.
const Rule* ruleFor(std::string_view name) {
    auto it = std::ranges::find(rules(), name, &Rule::name);
    return it == rules().end() ? nullptr : &*it;
}

// What the tunnel program sets itself, and what does nothing on this system.
constexpr auto droppedNames = std::to_array<std::string_view>({
    "dev", "dev-type", "dev-node", "persist-key", "persist-tun", "persist-local-ip", "persist-remote-ip",
    "auth-nocache", "auth-retry", "verb", "mute", "user", "group", "resolv-retry", "nobind", "remote-random",
    "remote-random-hostname", "route-delay", "tun-ipv6", "keysize", "ncp-disable", "key-method",
    "ignore-unknown-option", "allow-name-constraints", "tun-persist", "block-outside-dns", "register-dns",
    "ip-win32", "route-method", "tap-sleep", "dhcp-renew", "dhcp-release", "dhcp-pre-release", "windows-driver",
    "allow-nonadmin", "show-net-up", "win-sys", "pause-exit", "service",
    // Settings of openvpn's own data path and sockets, which the tunnel program chooses.
    "fast-io", "disable-dco", "socket-flags",
    // Scripts: openvpn runs none here, and the tunnel program sets routes and DNS itself.
    "script-security", "up", "down", "down-pre", "up-restart", "up-delay", "route-up", "route-pre-down", "ipchange",
    // Values for scripts, which never run, in an environment root reads: nothing a
    // profile sets there may reach what root composes the tunnel from.
    "setenv", "setenv-safe",
});

// Decides how checkedBody() reads a block: pem and staticKey expect BEGIN and END lines, while
// base64 and fingerprints take every non-empty line as content.
enum class Body { pem, staticKey, base64, fingerprints };
struct InlineRule {
    std::string_view tag;
    Body body;
    // The section labels that are kept, matched as whole lines; empty for the kinds that have no
    // sections.
    std::vector<std::string_view> labels;
};

// Blocks that may stand inline. Their tags also tell take() which plain directives would name a
// file, so adding one here changes both the answer for the block and the reason given for the file
// form.
const std::vector<InlineRule>& inlineRules() {
    static const std::vector<InlineRule> all = {
        {"ca", Body::pem, {"CERTIFICATE", "TRUSTED CERTIFICATE"}},
        {"extra-certs", Body::pem, {"CERTIFICATE", "TRUSTED CERTIFICATE"}},
        {"cert", Body::pem, {"CERTIFICATE"}},
        {"key", Body::pem, {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "EC PARAMETERS"}},
        {"crl-verify", Body::pem, {"X509 CRL"}},
        {"tls-crypt-v2", Body::pem, {"OpenVPN tls-crypt-v2 client key"}},
        {"tls-auth", Body::staticKey, {"OpenVPN Static key V1"}},
        {"tls-crypt", Body::staticKey, {"OpenVPN Static key V1"}},
        {"pkcs12", Body::base64, {}},
        {"peer-fingerprint", Body::fingerprints, {}},
    };
    return all;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && OpenVPNProfileLexer::isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && OpenVPNProfileLexer::isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool base64(std::string_view a) { return madeOf(a, "+/=", 254); }
// madeOf() supplies the bounds, 1 to 254 characters, and the second test narrows the letters to
// hexadecimal ones.
bool hexLine(std::string_view a) { return madeOf(a, "", 254) && std::ranges::all_of(a, [](char c) { return isxdigit(static_cast<unsigned char>(c)); }); }

// The block's certificates or keys alone, one armoured section after another;
// text around the sections, which the readers skip, is left out.
ProfileResult<std::string, std::string> checkedBody(const InlineRule& rule, std::string_view body) {
    std::string out;
    // Empty between sections. It views a label from the static table and not the body, so it
    // outlives the line it was found on.
    std::string_view open;  // the label of the section being read
    std::size_t hexDigits = 0, sections = 0;
    for (std::size_t start = 0; start < body.size();) {
        auto end = body.find('\n', start);
        // The last line may lack its newline; `next` then becomes the end of the body and the loop
        // stops.
        auto next = end == std::string_view::npos ? body.size() : end + 1;
        auto line = trimmed(body.substr(start, next - start));
        start = next;
        if (line.empty()) continue;
        if (rule.body == Body::fingerprints) {
            if (!fingerprint(line)) return ProfileFailure("holds a line that is not a SHA-256 fingerprint");
            out.append(line).push_back('\n');
            ++sections;
            continue;
        }
        if (rule.body == Body::base64) {
            if (!base64(line)) return ProfileFailure("holds a line that is not base64");
            out.append(line).push_back('\n');
            ++sections;
            continue;
        }
        if (open.empty()) {
            for (auto label : rule.labels)
                if (line == "-----BEGIN " + std::string(label) + "-----") open = label;
            // Outside a section an unknown line is skipped, including a BEGIN line whose label is
            // not listed. A key block with only "ENCRYPTED PRIVATE KEY" thus ends with no section
            // and is refused below.
            if (open.empty()) continue;
        } else if (line == "-----END " + std::string(open) + "-----") {
            open = {};
            ++sections;
        } else if (rule.body == Body::staticKey ? !hexLine(line) : !base64(line)) {
            // Inside a section nothing is skipped. A second BEGIN line, an END with another label,
            // or a header such as "Proc-Type: 4,ENCRYPTED" all land here, because their characters
            // are not in the set.
            return ProfileFailure(rule.body == Body::staticKey ? "holds a key line that is not hexadecimal"
                                                                : "holds a line that is not base64");
        } else {
            // Counted for PEM sections too, but only compared for static keys.
            hexDigits += line.size();
        }
        // Reached by BEGIN, content and END lines alike, so each kept line is trimmed and ends in
        // exactly one newline.
        out.append(line).push_back('\n');
    }
    if (!open.empty()) return ProfileFailure("holds a section that is never closed");
    if (sections == 0)
        return ProfileFailure(rule.body == Body::fingerprints ? "holds no fingerprint" : "holds no certificate or key");
    // A static key is 2048 bits, 256 bytes, hence 512 digits for each section; 16 lines of 32
    // digits make one.
    if (rule.body == Body::staticKey && hexDigits != 512 * sections) return ProfileFailure("holds a key of the wrong length");
    return out;
}

// number() goes first so that std::stol sees only digits, and few enough of them. "443" gives 443;
// "0", "65536" and "https" give nothing.
std::optional<std::uint16_t> portNumber(std::string_view a) {
    if (!number(a)) return std::nullopt;
    auto value = std::stol(std::string(a));
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Writes one word so that it is read back as one word. A plain word stays as it is; an empty one
// becomes a pair of quotes, or the argument would vanish from the line. The word a"b c is written
// as "a\"b c".
std::string quoted(const std::string& word) {
    bool plain = !word.empty() && std::ranges::none_of(word, [](char c) {
        return OpenVPNProfileLexer::isBlank(c) || c == '"' || c == '\'' || c == '\\' || c == '#' || c == ';';
    });
    if (plain) return word;
    std::string out = "\"";
    for (char c : word) {
        // Only these two need a backslash between double quotes; a single quote, a # or a ; is
        // literal there.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// take() measures a line with the same function that write() uses, so the length checked is the
// length written.
std::string writtenLine(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + quoted(words[i]);
    return out;
}

}  // namespace

bool OpenVPNEndpoint::isHost(std::string_view host) {
    // Addresses come first because an IPv6 address has colons, which no label below may hold.
    if (ipv4(host) || ipv6(host)) return true;
    if (host.empty() || host.size() > 253) return false;
    // The bound is <= so that the empty label after a trailing dot is still examined: "vpn."
    // reaches start 4 of size 4, gets an empty label and is refused, as is "a..b".
    for (std::size_t start = 0; start <= host.size();) {
        auto end = host.find('.', start);
        auto label = host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!madeOf(label, "-", 63) || label.front() == '-' || label.back() == '-') return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

std::optional<OpenVPNEndpoint> OpenVPNEndpoint::make(std::string_view host, std::int64_t port, std::string_view protocol) {
    // The port arrives as 64 bits and is checked before it is narrowed; 65537 would otherwise turn
    // into 1. The protocol must be exactly "udp" or "tcp", not a variant such as "tcp-client".
    if (!isHost(host) || port < 1 || port > 65535 || (protocol != "udp" && protocol != "tcp")) return std::nullopt;
    return OpenVPNEndpoint{std::string(host), static_cast<std::uint16_t>(port), protocol == "tcp"};
}

std::string ProfileRefusal::description() const {
    // Without a directive the reason is already a full sentence of its own.
    if (directive.empty()) return reason;
    // A directive's name comes from the profile and may be very long, so the message shows 64
    // characters of it at most.
    auto shown = directive.size() > 64 ? directive.substr(0, 64) + "..." : directive;
    return "the directive \"" + shown + "\" " + reason;
}

bool OpenVPNProfile::isAccepted(std::string_view name) {
    // dhcp-option is in neither table because take() chooses its check by the first argument.
    return ruleFor(name) || std::ranges::find(inlineRules(), name, &InlineRule::tag) != inlineRules().end() ||
           name == "dhcp-option";
}

bool OpenVPNProfile::takesText(std::string_view name) {
    const auto* rule = ruleFor(name);
    return rule && rule->text;
}

ProfileResult<OpenVPNProfile, ProfileRefusal> OpenVPNProfile::parse(std::string_view text) {
    // Bounded before it is read: openvpn would read a long one for as long as it takes.
    if (text.size() > maximumSize) return ProfileFailure(ProfileRefusal{{}, "the profile is larger than 64 KiB"});
    // A last line without a newline counts as well: "a\nb" and "a\nb\n" are both two lines.
    if (std::ranges::count(text, '\n') + (text.ends_with('\n') ? 0 : 1) > static_cast<std::ptrdiff_t>(maximumLines))
        return ProfileFailure(ProfileRefusal{{}, "the profile has more than 2,000 lines"});
    auto directives = OpenVPNProfileLexer::lex(text);
    if (!directives)
        return ProfileFailure(ProfileRefusal{{}, "line " + std::to_string(directives.error().line) + ": " +
                                                      directives.error().reason});
    OpenVPNProfile profile;
    // The block number -1 means the top level. A refusal discards the half-filled profile, so
    // callers never see one.
    for (const auto& directive : *directives)
        if (auto refusal = profile.take(directive, -1)) return ProfileFailure(*refusal);
    return profile;
}

// Judges one directive. Nothing returned means parsing goes on, whether the directive was kept or
// dropped; only a refusal stops it. The order of the tests matters: the specific cases come before
// the rule table so that they can drop a directive whatever its arguments are, or give a more
// telling reason. There must be at least one word, and an inline directive carries its body as the
// second.
std::optional<ProfileRefusal> OpenVPNProfile::take(const ProfileDirective& directive, int block) {
    const auto& name = directive.words.front();
    std::span<const std::string> args(directive.words.begin() + 1, directive.words.end());
    auto refuse = [&](std::string reason) { return std::optional(ProfileRefusal{name, std::move(reason)}); };
    auto drop = [&] {
        // Keeps the first occurrence, so the list is in order and without duplicates.
        if (std::ranges::find(dropped_, name) == dropped_.end()) dropped_.push_back(name);
        return std::optional<ProfileRefusal>();
    };
    auto& defaults = block < 0 ? defaults_ : blockDefaults_[static_cast<std::size_t>(block)];

    if (directive.isInline) {
        // This also keeps `defaults` valid: blockDefaults_ grows only in a top-level call, where
        // `defaults` refers to defaults_ and not to an element that growth could move.
        if (block >= 0) return refuse("is not allowed inside <connection>");
        if (name == "connection") {
            // The body starts on the line after its tag, so line numbers in refusals stay those of
            // the whole profile.
            auto inner = OpenVPNProfileLexer::lex(args[0], directive.line + 1);
            if (!inner)
                return refuse("holds an unreadable line " + std::to_string(inner.error().line) + ": " + inner.error().reason);
            // Added even for a block that sets nothing, since the servers inside refer to it by
            // index.
            blockDefaults_.emplace_back();
            // A directive inside is judged as strictly as one outside, and its refusal names it
            // and not the block.
            for (const auto& d : *inner)
                if (auto refusal = take(d, static_cast<int>(blockDefaults_.size() - 1))) return refusal;
            return drop();
        }
        auto rule = std::ranges::find(inlineRules(), name, &InlineRule::tag);
        if (rule == inlineRules().end()) return refuse("is not allowed");
        auto body = checkedBody(*rule, args[0]);
        if (!body) return refuse(body.error());
        // Stored as tag and checked body; the original text of the block is not kept.
        accepted_.push_back({{name, std::move(*body)}, true, false, directive.line});
        return std::nullopt;
    }
    if (name == "remote") {
        // The host is not remembered. A port that is missing or out of range stays empty, so
        // port() falls back to the block's or the profile's.
        Server server{args.size() >= 2 ? portNumber(args[1]) : std::nullopt, args.size() >= 3 ? args[2] : "", block};
        servers_.push_back(std::move(server));
        return drop();
    }
    if (name == "proto") {
        // The last one wins, as for the port below.
        if (!args.empty()) defaults.protocol = args[0];
        return drop();
    }
    if (name == "port" || name == "rport") {
        if (!args.empty()) defaults.port = portNumber(args[0]);
        return drop();
    }
    if (name == "auth-user-pass")
        return args.empty() ? drop() : refuse("names a file; the VPN user name and password come from the app");
    // Tested before any rule, so the arguments of these are never looked at.
    if (std::ranges::find(droppedNames, name) != droppedNames.end()) return drop();
    if (name == "static-challenge")
        return refuse("asks for a one-time code at every connect, which KorvexVPN has no prompt for");
    if (name == "tls-verify")
        return refuse("runs a program to check the server's certificate, which KorvexVPN never runs; "
                      "use verify-x509-name or peer-fingerprint");
    // The rule table would refuse this as well, but only with a general reason. A route without a
    // gateway is caught here too.
    if (name == "route" && (args.size() < 3 || args[2] != "net_gateway"))
        return refuse("is allowed only with the gateway net_gateway (a network kept outside the tunnel)");
    if (name == "dhcp-option") {
        if (args.empty() || args.size() > 2) return refuse("has the wrong number of arguments");
        Check check = args[0] == "DNS" ? ipv4 : args[0] == "DNS6" ? ipv6
                    : args[0] == "DOMAIN" || args[0] == "DOMAIN-SEARCH" ? host : nullptr;
        if (!check) return drop();  // only Windows reads the other kinds
        // The recognised kinds need exactly one value: "DNS" alone is refused, while an unknown
        // kind was dropped above.
        if (args.size() != 2 || !check(args[1])) return refuse("has an argument that is not an address or a name");
    } else if (const auto* rule = ruleFor(name)) {
        // Has to come before the loop: a rule without checks then has no arguments left, so size()
        // - 1 is never taken of an empty list.
        if (args.size() < rule->least || (!rule->repeats && args.size() > rule->arguments.size()))
            return refuse("has the wrong number of arguments");
        for (std::size_t i = 0; i < args.size(); ++i) {
            // From the last check on the index stays put, which is how a repeating rule covers
            // further arguments: the third value of remote-cert-ku is again tested by hex.
            auto check = rule->arguments[std::min(i, rule->arguments.size() - 1)];
            if (!check(args[i])) return refuse("has an argument it does not take");
        }
    } else if (std::ranges::find(inlineRules(), name, &InlineRule::tag) != inlineRules().end()) {
        // Reached by a plain "ca ca.crt". A plain peer-fingerprint is not, as it has a rule of its
        // own.
        return refuse("names a file; certificates and keys must be inline in the profile, as a <" + name + "> block");
    } else if (directive.wrapped) {
        return drop();  // "setenv opt": openvpn ignores a directive it does not know, and gets none here
    } else {
        return refuse("is not allowed");
    }
    // A <connection> goes as a whole; the server's settings are written anew.
    if (block >= 0) return drop();
    const auto limit = name == "scramble" ? OpenVPNProfileLexer::maximumScrambleLine : OpenVPNProfileLexer::maximumLine;
    // Quotes and backslashes are added in writing, so a line that was short enough when read can
    // outgrow the limit.
    if (writtenLine(directive.words).size() >= limit) return refuse("is too long once its quotes are written out");
    accepted_.push_back({{directive.words.begin(), directive.words.end()}, false, false, directive.line});
    return std::nullopt;
}

// Writes only what take() kept, in the profile's order, then exactly one proto and one remote,
// which no kept directive can contradict.
std::string OpenVPNProfile::write(const OpenVPNEndpoint& server) const {
    std::string out;
    for (const auto& d : accepted_) {
        if (d.isInline) {
            // The body already ends in a newline from checkedBody(), so the closing tag starts a
            // line of its own.
            out += "<" + d.words[0] + ">\n" + d.words[1] + "</" + d.words[0] + ">\n";
            continue;
        }
        out += writtenLine(d.words) + "\n";
    }
    out += server.tcp ? "proto tcp-client\n" : "proto udp\n";
    out += "remote " + server.host + " " + std::to_string(server.port) + "\n";
    return out;
}

// Finds the first server of the wanted transport. With "proto udp", "remote a 1195 tcp" and
// "remote b 443", port(true) gives 1195 and port(false) gives 443, because b takes its protocol
// from the profile.
std::uint16_t OpenVPNProfile::port(bool tcp) const {
    for (const auto& server : servers_) {
        const Defaults* inBlock = server.block >= 0 ? &blockDefaults_[static_cast<std::size_t>(server.block)] : nullptr;
        // The server line's own protocol comes first, then its block's, then the profile's;
        // whichever is found first counts.
        std::string protocol = server.protocol;
        if (protocol.empty() && inBlock) protocol = inBlock->protocol;
        if (protocol.empty()) protocol = defaults_.protocol;
        // A prefix test, so "tcp-client" and "tcp4" count as TCP. With no protocol anywhere the
        // text is empty, which counts as UDP.
        if (protocol.starts_with("tcp") != tcp) continue;
        if (server.port) return *server.port;
        if (inBlock && inBlock->port) return *inBlock->port;
        // The first matching server decides even when it has no port; later ones are not asked,
        // and the profile's own port or 1194 is used.
        break;
    }
    return defaults_.port.value_or(1194);
}

}  // namespace korvex
