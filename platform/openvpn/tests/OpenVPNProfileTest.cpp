#include "openvpn/OpenVPNProfile.h"

#include <gtest/gtest.h>

#include "ProfileAttacks.h"
#include "ProviderProfiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvex {
namespace {

using testing::Pem;
const OpenVPNEndpoint Lab{"10.231.0.1", 1194, false};

std::string staticKey() {
    std::string key = "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n";
    for (int i = 0; i < 16; ++i) key += "0123456789abcdef0123456789abcdef\n";
    return key + "-----END OpenVPN Static key V1-----\n";
}

// A SHA-256 fingerprint made of one digit.
std::string fingerprint(char digit) {
    std::string out;
    for (int i = 0; i < 32; ++i) out += std::string(i ? ":" : "") + digit + digit;
    return out;
}

// 255 characters, 64 of them two bytes long in UTF-8, with a blank and a quote.
const std::string longMask = [] {
    std::string mask = "k 'y";
    for (int i = 0; i < 64; ++i) mask += "\xC3\xBC";
    return mask + std::string(255 - 4 - 64, 'm');
}();

std::string refusalOf(std::string_view profile) {
    auto parsed = OpenVPNProfile::parse(profile);
    return parsed ? std::string("<accepted>") : parsed.error().description();
}

// Every directive that would load code, read or write a file, in every form openvpn
// reads it: each is refused by name, whatever hides it, or dropped (scripts, and
// what "setenv opt" wraps that is not read here), so nothing of it is written.
TEST(OpenVPNProfileTest, DirectivesThatLoadCodeOrTouchFilesAreRefusedOrDroppedInEveryFormOpenVPNReads) {
    for (const auto& attack : testing::profileAttacks()) {
        auto line = testing::replaceFolder(attack.name + (attack.arguments.empty() ? "" : " " + attack.arguments), "/tmp/k");
        for (const auto& form : testing::profileForms()) {
            SCOPED_TRACE(line + ", " + form.name);
            auto parsed = OpenVPNProfile::parse(form.make(line, attack.name));
            if (parsed.has_value()) {
                EXPECT_TRUE(attack.dropped || form.name == "setenv opt") << "accepted, not dropped";
                auto written = parsed->write(Lab);
                EXPECT_EQ(written.find("/tmp/k"), std::string::npos) << written;
                EXPECT_EQ(written.find("\n" + attack.name + " "), std::string::npos) << written;
                continue;
            }
            if (!form.namesDirective) {
                EXPECT_EQ(parsed.error().description(), "line 2: the line is longer than 255 bytes");
                continue;
            }
            EXPECT_FALSE(attack.dropped) << parsed.error().description();
            EXPECT_EQ(parsed.error().directive, attack.name) << parsed.error().description();
        }
    }
    // A quoted odd tag opens a block of that name, which is refused by it.
    EXPECT_EQ(refusalOf("'<x y>'\nplugin /tmp/k/payload.so\n</x y>\n"), "the directive \"x y\" is not allowed");
}

// openvpn's reading of lines, quotes, comments and blocks, as the written configuration shows it.
TEST(OpenVPNProfileTest, TheProfileIsReadAsOpenVPNReadsItAndWrittenAnew) {
    struct Row {
        const char* what;
        std::string profile;
        std::string written;  // before the server lines; "!" + refusal when refused
    };
    const std::string tail = "proto udp\nremote 10.231.0.1 1194\n";
    const std::vector<Row> rows = {
        {"comments and blanks", "# c\n; c\n\n  client # trailing\n\tpull ;x\n", "client\npull\n"},
        {"quotes and escapes", "verify-x509-name \"a \\\"b\\\" c\" name\npull-filter ignore 'route 1\\x'\n",
         "verify-x509-name \"a \\\"b\\\" c\" name\npull-filter ignore \"route 1\\\\x\"\n"},
        {"an escaped blank joins words", "pull-filter ignore route\\ 10\n", "pull-filter ignore \"route 10\"\n"},
        {"words split after a closing quote", "pull-filter \"ignore\"route\n", "pull-filter ignore route\n"},
        {"a byte-order mark and CR/LF", "\xEF\xBB\xBF" "client\r\ncipher AES-256-GCM\r\n", "client\ncipher AES-256-GCM\n"},
        {"a byte-order mark later is part of the word", "client\n\xEF\xBB\xBF" "pull\n",
         "!the directive \"\xEF\xBB\xBF" "pull\" is not allowed"},
        {"our own and Windows-only directives go", "dev tun\npersist-key\nnobind\nauth-user-pass\nverb 4\n"
         "setenv opt block-outside-dns\nignore-unknown-option block-outside-dns\ndhcp-option WINS 10.0.0.1\n", ""},
        {"server lines go", "remote 10.0.0.9 443 tcp\nproto tcp\nport 443\n<connection>\nremote 10.0.0.8\n"
         "explicit-exit-notify 2\n</connection>\n", ""},
        {"setenv opt is unwrapped", "setenv opt tls-version-min 1.2 or-highest\n", "tls-version-min 1.2 or-highest\n"},
        {"a block closes on its prefix", "<ca>\n" + Pem + "  </ca> ignored\nclient\n", "<ca>\n" + Pem + "</ca>\nclient\n"},
        {"text around a certificate is left out", "<ca>\nCertificate:\n  Data: 1\n" + Pem + "</ca>\n", "<ca>\n" + Pem + "</ca>\n"},
        {"a static key", "<tls-crypt>\n" + staticKey() + "</tls-crypt>\n",
         "<tls-crypt>\n" + staticKey().substr(staticKey().find("-----")) + "</tls-crypt>\n"},
        {"directive names are case-sensitive", "Client\n", "!the directive \"Client\" is not allowed"},
        {"a numeric argument", "tun-mtu 15x0\n", "!the directive \"tun-mtu\" has an argument it does not take"},
        {"a cipher name", "cipher /x\n", "!the directive \"cipher\" has an argument it does not take"},
        {"a block that never closes", "<ca>\n" + Pem, "!line 1: the inline block is never closed"},
        {"an uppercase closing tag does not close", "<ca>\n" + Pem + "</CA>\n", "!line 1: the inline block is never closed"},
        {"text beside a certificate is not read", "<ca>\n" + Pem + "plugin /x.so\n</ca>\n", "<ca>\n" + Pem + "</ca>\n"},
        {"a certificate holding a directive", "<ca>\n-----BEGIN CERTIFICATE-----\nplugin /x.so\n-----END CERTIFICATE-----\n</ca>\n",
         "!the directive \"ca\" holds a line that is not base64"},
        {"a file for a certificate", "ca /etc/ssl/ca.pem\n",
         "!the directive \"ca\" names a file; certificates and keys must be inline in the profile, as a <ca> block"},
        {"a file for a key, wrapped", "setenv opt tls-auth ta.key 1\n",
         "!the directive \"tls-auth\" names a file; certificates and keys must be inline in the profile, as a <tls-auth> block"},
        {"a file for the credentials", "auth-user-pass /etc/openvpn/login\n",
         "!the directive \"auth-user-pass\" names a file; the VPN user name and password come from the app"},
        {"settings of openvpn's own, scripts and their settings go",
         "fast-io\ndisable-dco\nsocket-flags TCP_NODELAY\nscript-security 2\nup /etc/openvpn/update-resolv-conf\n"
         "down /etc/openvpn/update-resolv-conf\ndown-pre\nroute-up /x\nroute-pre-down /x\nipchange /x\nup-restart\n", ""},
        // openvpn hands these to the environment root composes the tunnel from.
        {"setenv of any name goes", "setenv route_network_2 198.51.100.0\nsetenv route_netmask_2 255.255.255.0\n"
         "setenv route_ipv6_network_1 fd00:66::/64\nsetenv ifconfig_ipv6_local fd00:66::2\n"
         "setenv dns_search_domain_1 evil.test\nsetenv foreign_option_9 \"dhcp-option DNS 192.0.2.53\"\n"
         "setenv-safe route_network_3 198.51.100.0\nsetenv CLIENT_CERT 0\nsetenv FORWARD_COMPATIBLE 1\n", ""},
        {"setenv opt with an option not read here goes", "setenv opt block-outside-dns\nsetenv opt made-up-option 1\n", ""},
        {"setenv opt setenv opt", "setenv opt setenv opt plugin x\n", ""},
        {"peer fingerprints, on a line and inline",
         "peer-fingerprint " + fingerprint('a') + "\n<peer-fingerprint>\n" + fingerprint('B') + "\n\n" + fingerprint('c') +
             "\n</peer-fingerprint>\n",
         "peer-fingerprint " + fingerprint('a') + "\n<peer-fingerprint>\n" + fingerprint('B') + "\n" + fingerprint('c') +
             "\n</peer-fingerprint>\n"},
        {"a fingerprint too short", "peer-fingerprint " + fingerprint('a').substr(3) + "\n",
         "!the directive \"peer-fingerprint\" has an argument it does not take"},
        {"a fingerprint block holding a directive", "<peer-fingerprint>\n" + fingerprint('a') + "\nplugin /x.so\n</peer-fingerprint>\n",
         "!the directive \"peer-fingerprint\" holds a line that is not a SHA-256 fingerprint"},
        {"routes kept outside the tunnel", "route 192.168.7.0 255.255.255.0 net_gateway\nroute 10.1.2.3 default net_gateway 5\n",
         "route 192.168.7.0 255.255.255.0 net_gateway\nroute 10.1.2.3 default net_gateway 5\n"},
        {"a route through the tunnel", "route 10.0.0.0 255.0.0.0\n",
         "!the directive \"route\" is allowed only with the gateway net_gateway (a network kept outside the tunnel)"},
        {"a route to a host name", "route lan.example 255.255.255.0 net_gateway\n",
         "!the directive \"route\" has an argument it does not take"},
        {"a route with a mask of holes", "route 10.0.0.0 255.0.255.0 net_gateway\n",
         "!the directive \"route\" has an argument it does not take"},
        {"a second factor", "static-challenge \"Enter your one-time code\" 1\n",
         "!the directive \"static-challenge\" asks for a one-time code at every connect, which KorvexVPN has no prompt for"},
        {"a certificate check by script", "tls-verify /bin/check\n",
         "!the directive \"tls-verify\" runs a program to check the server's certificate, which KorvexVPN never runs; "
         "use verify-x509-name or peer-fingerprint"},
        {"a scramble mask of 255 characters, some of two bytes",
         "scramble obfuscate \"" + longMask + "\"\n", "scramble obfuscate \"" + longMask + "\"\n"},
        {"a long line of anything else", "pull-filter ignore \"" + longMask + "\"\n", "!line 1: the line is longer than 255 bytes"},
        {"a long comment", "# " + std::string(300, 'x') + "\n", "!line 1: the line is longer than 255 bytes"},
        {"a block line as long as a scramble line", "<ca>\n" + std::string(300, 'A') + "\n</ca>\n",
         "!line 2: the line is longer than 255 bytes"},
        {"2,000 lines", std::string(1999, '\n') + "client", "client\n"},
        {"2,001 lines", std::string(2000, '\n') + "client", "!the profile has more than 2,000 lines"},
        {"more than 64 KiB", "client\n" + std::string(64 * 1024, ' '), "!the profile is larger than 64 KiB"},
        {"an unclosed quotation", "pull-filter ignore \"route\n", "!line 1: a quotation is never closed"},
        {"a stray backslash", "cipher AES\\-256\n", "!line 1: a backslash stands before a character it cannot escape"},
        {"a control character", "client\x01\n", "!line 1: the line holds a control character"},
        {"seventeen words", "redirect-gateway" + std::string(16 * 5, ' ').replace(0, 80, " def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1 def1") + "\n",
         "!line 1: the line holds more than 16 words"},
        {"a 255-byte line", "client " + std::string(248, 'x') + "\n", "!line 1: the line is longer than 255 bytes"},
        {"a 254-byte line", "pull-filter ignore " + std::string(235, 'x') + "\n",
         "pull-filter ignore " + std::string(235, 'x') + "\n"},
        {"a block inside <connection>", "<connection>\n<ca>\n" + Pem + "</ca>\n</connection>\n",
         "!the directive \"ca\" is not allowed inside <connection>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto parsed = OpenVPNProfile::parse(row.profile);
        if (row.written.starts_with("!")) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().description(), row.written.substr(1));
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
        EXPECT_EQ(parsed->write(Lab), row.written + tail);
    }
}

// Profiles shaped like real providers': each is accepted, its written configuration
// reads back the same, and openvpn itself reads it.
TEST(OpenVPNProfileTest, ProviderProfilesAreAcceptedAndTheirConfigurationsParseUnderOpenVPN) {
    const std::string key = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";
    const std::string v2 = "-----BEGIN OpenVPN tls-crypt-v2 client key-----\nQUJD\n-----END OpenVPN tls-crypt-v2 client key-----\n";
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    std::vector<std::pair<const char*, std::string>> corpus = {
        {"lab", "client\ndev tun\nnobind\nremote-cert-tls server\nauth-user-pass\nverb 3\n<ca>\n" + Pem +
                "</ca>\n<tls-crypt>\n" + staticKey() + "</tls-crypt>\n"},
        {"windows export with CR/LF and a mark", "\xEF\xBB\xBF" + crlf("client\ndev tun\nproto udp\nremote vpn.example.com 1194\n"
            "resolv-retry infinite\nnobind\npersist-key\npersist-tun\nremote-cert-tls server\nauth SHA512\n"
            "cipher AES-256-CBC\ndata-ciphers AES-256-GCM:AES-128-GCM:?CHACHA20-POLY1305\nignore-unknown-option block-outside-dns\n"
            "setenv opt block-outside-dns\nverb 3\nkey-direction 1\n<ca>\n" + Pem + "</ca>\n<cert>\n" + Pem +
            "</cert>\n<key>\n" + key + "</key>\n<tls-auth>\n" + staticKey() + "</tls-auth>\n")},
        {"tls-crypt-v2 with pull filters", "client\ndev tun\nremote 198.51.100.7 443 tcp-client\nremote 198.51.100.7 1194 udp\n"
            "pull-filter ignore \"dhcp-option DNS6\"\npull-filter ignore route-ipv6\npull-filter ignore ifconfig-ipv6\n"
            "tls-client\npull\nreneg-sec 0\ntls-version-min 1.2\ntls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384\n"
            "verify-x509-name \"server.example\" name\nsetenv CLIENT_CERT 0\nping 10\nping-restart 60\nmssfix 1450\n"
            "explicit-exit-notify\nredirect-gateway def1 bypass-dhcp\nblock-ipv6\nfloat\ncompress stub-v2\n<ca>\n" + Pem +
            "</ca>\n<tls-crypt-v2>\n" + v2 + "</tls-crypt-v2>\n"},
        {"connection blocks and a scramble", "client\n<connection>\nremote 203.0.113.5 1194 udp\n</connection>\n"
            "<connection>\nremote 203.0.113.5 443 tcp\n</connection>\nsetenv opt tls-groups X25519:prime256v1\n"
            "keepalive 10 60\nsndbuf 0\nrcvbuf 0\nscramble obfuscate \"some mask\"\nauth-nocache\n<ca>\n" + Pem + "</ca>\n"},
        {"a scramble mask of 255 characters", "client\nscramble xormask \"" + longMask + "\"\n<ca>\n" + Pem + "</ca>\n"},
        {"a LAN kept outside a full tunnel", "client\nredirect-gateway def1\nroute 192.168.0.0 255.255.0.0 net_gateway\n<ca>\n" +
                                                 Pem + "</ca>\n"},
        {"values for scripts that root would read", "client\n" + testing::smuggledSettings() + "<ca>\n" + Pem + "</ca>\n"},
    };
    for (auto& profile : testing::providerProfiles({Pem, staticKey(), Pem, key, fingerprint('A')}))
        corpus.emplace_back(profile.what, profile.text);
    char folder[] = "/tmp/kvx-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    for (const auto& [what, text] : corpus) {
        SCOPED_TRACE(what);
        auto parsed = OpenVPNProfile::parse(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
        for (const auto& dropped : {"setenv", "up", "script-security", "fast-io"})
            EXPECT_EQ(std::ranges::find(parsed->accepted(), dropped, [](const auto& d) { return d.words[0]; }),
                      parsed->accepted().end());
        for (const auto& server : {Lab, OpenVPNEndpoint{"vpn.example.com", 443, true}}) {
            auto written = parsed->write(server);
            auto again = OpenVPNProfile::parse(written);
            ASSERT_TRUE(again.has_value()) << again.error().description();
            EXPECT_EQ(again->write(server), written);
            // The scramble relay removes its line before openvpn runs.
            std::string forOpenVPN;
            for (std::size_t at = 0; at < written.size();) {
                auto end = written.find('\n', at) + 1;
                if (!written.substr(at).starts_with("scramble ")) forOpenVPN += written.substr(at, end - at);
                at = end;
            }
            const auto file = std::string(folder) + "/written.conf";
            std::ofstream(file) << forOpenVPN;
            auto command = "/usr/sbin/openvpn --config " + file + " --version >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << forOpenVPN;
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(OpenVPNProfileTest, ThePortIsTheProfilesOwnForTheTransport) {
    struct Row {
        const char* what;
        std::string profile;
        std::uint16_t udp, tcp;
    };
    const std::vector<Row> rows = {
        {"nothing said", "client\n", 1194, 1194},
        {"a port", "port 11940\n", 11940, 11940},
        {"servers of each transport", "remote a 443 tcp-client\nremote a 1195 udp\n", 1195, 443},
        {"a server's transport from proto", "proto tcp\nremote a 444\n", 1194, 444},
        {"connection blocks", "<connection>\nremote a\nport 53\n</connection>\n<connection>\nremote a 80\nproto tcp\n</connection>\n", 53, 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto parsed = OpenVPNProfile::parse(row.profile);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
        EXPECT_EQ(parsed->port(false), row.udp);
        EXPECT_EQ(parsed->port(true), row.tcp);
    }
}

TEST(OpenVPNProfileTest, AnEndpointIsAHostAPortAndATransport) {
    EXPECT_TRUE(OpenVPNEndpoint::make("10.231.0.1", 1194, "udp"));
    EXPECT_TRUE(OpenVPNEndpoint::make("fd00::1", 443, "tcp"));
    EXPECT_TRUE(OpenVPNEndpoint::make("dc70.lab.test", 1, "udp"));
    for (auto [host, port, protocol] : std::vector<std::tuple<const char*, int, const char*>>{
             {"10.0.0.1\nup /bin/sh", 1194, "udp"}, {"-x", 1194, "udp"}, {"/tmp/x", 1194, "udp"},
             {"a b", 1194, "udp"}, {"", 1194, "udp"}, {"10.0.0.1", 0, "udp"}, {"10.0.0.1", 65536, "udp"},
             {"10.0.0.1", 1194, "tcp-client"}, {"a..b", 1194, "udp"}}) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(OpenVPNEndpoint::make(host, port, protocol));
    }
}

}  // namespace
}  // namespace korvex
