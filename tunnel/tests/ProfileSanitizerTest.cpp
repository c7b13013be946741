#include "ProfileSanitizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvex {
namespace {

std::string fixture(const char* name) {
    std::ifstream in(std::string(KORVEX_TUNNEL_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool hasLine(const std::string& text, const std::string& wanted) {
    auto all = lines(text);
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

TEST(ProfileSanitizerTest, HostileProfileKeepsOnlyHarmlessDirectives) {
    auto result = ProfileSanitizer::sanitize(fixture("openvpn3-hostile.ovpn"));
    for (const auto* gone : {"dev tap", "--script-security 2", "plugin /tmp/evil.so", "management 127.0.0.1 7505",
                             "management-hold", "config /etc/other.conf", "daemon", "log-append /tmp/leak.log",
                             "auth-user-pass /etc/shadow", "down /tmp/down.sh", "alice", "s3cret",
                             "ignore-unknown-option up", "  route-up /tmp/x.sh"}) {
        EXPECT_FALSE(hasLine(result.profile, gone)) << gone;
    }
    EXPECT_EQ(result.profile.find("touch /tmp/pwned"), std::string::npos);
    for (const auto* kept : {"client", "proto udp", "remote 10.99.0.1 1194", "<connection>", "remote 10.99.0.2 1194",
                             "</connection>", "<ca>", "up this line is certificate data, not a directive", "</ca>",
                             "nobind", "block-outside-dns", "ncp-disable"}) {
        EXPECT_TRUE(hasLine(result.profile, kept)) << kept;
    }
    EXPECT_EQ(lines(result.profile).front(), "ignore-unknown-option block-outside-dns ncp-disable register-dns");
    const std::vector<std::string> removed = {"dev", "script-security", "up", "route-up", "plugin", "management",
                                              "management-hold", "config", "daemon", "log-append", "auth-user-pass",
                                              "ignore-unknown-option", "down"};
    EXPECT_EQ(result.removedDirectives, removed);
}

TEST(ProfileSanitizerTest, DirectiveNamesMatchWithoutRegardToCaseOrDashes) {
    for (const char* line : {"UP /x", "--up /x", "\tPlugin x.so", "management-client-user root", "log /tmp/l"}) {
        SCOPED_TRACE(line);
        auto result = ProfileSanitizer::sanitize(std::string("client\n") + line + "\n");
        EXPECT_EQ(result.profile, "client\n");
        EXPECT_EQ(result.removedDirectives.size(), 1u);
    }
}

TEST(ProfileSanitizerTest, LineWithNulByteIsDropped) {
    std::string profile = "client\nremote 1.2.3.4\n";
    profile += std::string("verb 3\0up /x\n", 13);
    EXPECT_EQ(ProfileSanitizer::sanitize(profile).profile, "client\nremote 1.2.3.4\n");
}

}  // namespace
}  // namespace korvex
