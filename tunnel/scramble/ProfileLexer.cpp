/*
 * Cuts the profile into lines, then gathers them into entries in order. Joining the text of all
 * entries gives the profile back byte for byte, so a caller can rewrite a few options and leave
 * the rest untouched.
 */
#include "ProfileLexer.h"

#include "openvpn/OpenVPNProfileLexer.h"

namespace korvex {

std::vector<ProfileEntry> lexProfile(std::string_view profile) {
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < profile.size();) {
        auto end = profile.find('\n', pos);
        // The line end stays with its line: "a\nb" gives "a\n" and "b".
        std::size_t next = end == std::string_view::npos ? profile.size() : end + 1;
        lines.push_back(profile.substr(pos, next - pos));
        pos = next;
    }
    std::vector<ProfileEntry> entries;
    bool inConnection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The flag is copied before the tags are looked at, so the opening connection tag carries
        // false and the closing one true. Two adjacent blocks thus stay apart.
        ProfileEntry entry{{}, std::string(lines[i]), inConnection};
        auto words = OpenVPNProfileLexer::words(lines[i]);
        if (!words || words->empty()) {
            entries.push_back(std::move(entry));
            continue;
        }
        if (OpenVPNProfileLexer::closesBlock(lines[i], "connection")) {
            inConnection = false;
            entries.push_back(std::move(entry));
            continue;
        }
        auto tag = OpenVPNProfileLexer::openedBlock(*words);
        if (tag && *tag == "connection") {
            // Its options are read one by one: a relay may replace its server line.
            inConnection = true;
            entries.push_back(std::move(entry));
            continue;
        }
        if (tag) {
            std::string body;
            std::size_t j = i + 1;
            for (; j < lines.size() && !OpenVPNProfileLexer::closesBlock(lines[j], *tag); ++j) body += lines[j];
            // An unclosed block takes all remaining lines; j then equals lines.size(), hence the
            // second bound.
            for (std::size_t k = i + 1; k <= j && k < lines.size(); ++k) entry.text += lines[k];
            entry.args = {std::move(*tag), std::move(body)};
            entries.push_back(std::move(entry));
            i = j;
            continue;
        }
        entry.args = std::move(*words);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace korvex
