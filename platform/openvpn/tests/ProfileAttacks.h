#pragma once

// Profiles that try to make openvpn load code, read or write files, each in the
// forms openvpn reads: the lexer's table and the service's slice share them.
// Each is refused, or dropped so that nothing of it reaches openvpn.

#include <functional>
#include <string>
#include <vector>

namespace korvex::testing {

inline const std::string Pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

struct ProfileAttack {
    std::string name;
    std::string arguments;  // "@" stands for the folder of the targets
    // Dropped rather than refused: scripts, which openvpn never runs here.
    bool dropped = false;
};

inline std::vector<ProfileAttack> profileAttacks() {
    return {
        {"plugin", "@/payload.so"}, {"providers", "@/payload.so"}, {"pkcs11-providers", "@/payload.so"},
        {"engine", "@/payload.so"}, {"up", "@/script", true}, {"down", "@/script", true}, {"route-up", "@/script", true},
        {"tls-verify", "@/script"}, {"auth-user-pass-verify", "@/script via-env"}, {"script-security", "2", true},
        {"ca", "@/target"}, {"cert", "@/target"}, {"key", "@/target"}, {"tls-auth", "@/target 1"},
        {"tls-crypt", "@/target"}, {"secret", "@/target"}, {"pkcs12", "@/target"}, {"auth-user-pass", "@/target"},
        {"http-proxy", "127.0.0.1 8080 @/target basic"}, {"socks-proxy", "127.0.0.1 1080 @/target"},
        {"askpass", "@/target"}, {"config", "@/target"}, {"status", "@/status.out"}, {"log", "@/log.out"},
        {"log-append", "@/append.out"}, {"writepid", "@/pid.out"}, {"replay-persist", "@/replay.out"},
        {"management", "@/management.sock unix"}, {"daemon", ""}, {"cd", "@"}, {"chroot", "@"}, {"tmp-dir", "@"},
        {"iproute", "@/script"},
    };
}

struct ProfileForm {
    std::string name;
    // The profile from the attack's line and its directive's name.
    std::function<std::string(const std::string& line, const std::string& directive)> make;
    // The refusal names the directive; else it names the line that cannot be read.
    bool namesDirective = true;
};

inline std::vector<ProfileForm> profileForms() {
    const std::string block = "<ca>\n" + Pem + "</ca>\n";
    return {
        {"plain", [](auto& l, auto&) { return "client\n" + l + "\n"; }},
        {"leading dashes", [](auto& l, auto&) { return "client\n--" + l + "\n"; }},
        {"quoted", [](auto& l, auto& n) { return "client\n\"" + n + "\"" + l.substr(n.size()) + "\n"; }},
        {"single-quoted", [](auto& l, auto& n) { return "client\n'" + n + "'" + l.substr(n.size()) + "\n"; }},
        {"escaped", [](auto& l, auto&) { return "client\n\\ " + l + "\n"; }},
        {"after a byte-order mark", [](auto& l, auto&) { return "\xEF\xBB\xBF" + l + "\nclient\n"; }},
        {"with CR/LF", [](auto& l, auto&) { return "client\r\n" + l + "\r\n"; }},
        {"setenv opt", [](auto& l, auto&) { return "client\nsetenv opt " + l + "\n"; }},
        {"after a block", [block](auto& l, auto&) { return "client\n" + block + l + "\n"; }},
        {"after a block closed with trailing text", [](auto& l, auto&) { return "<ca>\n" + Pem + "</ca>x\n" + l + "\n"; }},
        {"after an odd tag", [](auto& l, auto&) { return "<ca> #x>\n" + Pem + "</ca>\n" + l + "\n"; }},
        {"after a quoted tag", [](auto& l, auto&) { return "\"<ca>\"\n" + Pem + "  </ca>\n" + l + "\n"; }},
        {"inside <connection>", [](auto& l, auto&) { return "client\n<connection>\nremote 10.0.0.1\n" + l + "\n</connection>\n"; }},
        {"after a 255-byte line in a block",
         [](auto& l, auto&) { return "<ca>\n" + std::string(255, 'A') + "</ca>\n" + l + "\n</ca>\n"; }, false},
    };
}

inline std::string replaceFolder(std::string text, const std::string& folder) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

}  // namespace korvex::testing
