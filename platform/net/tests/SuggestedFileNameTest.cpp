/*
 * Pins down how a download's file name is read from its Content-Disposition header, how such a
 * name is cut down to a plain base name, and when a remaining time can be estimated. Reading and
 * cutting down are separate steps: the first hands on path parts as they were sent, and only the
 * second removes them.
 */
#include "net/SuggestedFileName.h"

#include <gtest/gtest.h>

#include "net/DownloadProgress.h"

namespace net {
namespace {

TEST(SuggestedFileName, ReadsContentDisposition) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> expected;
    };
    // A semicolon inside quotes does not end the value. When both forms are present filename*
    // wins, and its percent escapes become raw UTF-8 bytes: %C3%B6 turns into C3 B6. The last row
    // keeps its ../ parts, so a caller has to pass the result through safeFileName() before using
    // it as a name.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"attachment", std::nullopt},
        {R"(attachment; filename="KorvexVPN.pkg")", "KorvexVPN.pkg"},
        {"attachment; filename=KorvexVPN.pkg", "KorvexVPN.pkg"},
        {R"(attachment; FILENAME="a;b \"c\".pkg"; size=3)", R"(a;b "c".pkg)"},
        {R"(attachment; filename="plain.pkg"; filename*=UTF-8''K%C3%B6rvex%20VPN.pkg)", "K\xC3\xB6rvex VPN.pkg"},
        {R"(inline; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd)", "../../etc/passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        HttpHeaders headers;
        if (c.header) headers.set("content-disposition", *c.header);
        EXPECT_EQ(suggestedFileName(headers), c.expected);
    }
}

TEST(SuggestedFileName, SafeNameKeepsOnlyAPlainBaseName) {
    struct Case {
        std::string suggested;
        std::string expected;
    };
    // An empty result means that no usable name is left. The explicit length 3 keeps the NUL byte
    // inside the string; control bytes are dropped while the printable [31m stays. 300 characters
    // are cut to 255.
    const Case cases[] = {
        {"KorvexVPN.pkg", "KorvexVPN.pkg"},
        {"../../etc/passwd", "passwd"},
        {"/etc/cron.d/job", "job"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"..", ""},
        {".", ""},
        {"...", ""},
        {"dir/", ""},
        {"", ""},
        {std::string("a\0b", 3) + "\n\x1b[31m.pkg", "ab[31m.pkg"},
        {"  spaced.pkg  ", "spaced.pkg"},
        {".hidden", ".hidden"},
        {std::string(300, 'x'), std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        const std::string safe = safeFileName(c.suggested);
        EXPECT_EQ(safe, c.expected);
        EXPECT_EQ(safe.find('/'), std::string::npos);
    }
}

TEST(DownloadProgress, EstimateNeedsSomethingReceivedOfAKnownTotal) {
    // With nothing received there is no rate to extend, and without a total there is no remainder
    // to apply it to.
    EXPECT_FALSE((DownloadProgress{.received = 0, .expected = 100, .elapsed = std::chrono::seconds(3)})
                     .estimatedSecondsRemaining());
    EXPECT_FALSE((DownloadProgress{.received = 50, .expected = std::nullopt, .elapsed = std::chrono::seconds(3)})
                     .estimatedSecondsRemaining());
    // A quarter in 3 s: 9 s to go.
    EXPECT_EQ((DownloadProgress{.received = 25, .expected = 100, .elapsed = std::chrono::seconds(3)})
                  .estimatedSecondsRemaining(),
              9.0);
}

}  // namespace
}  // namespace net
