/*
 * Checks the command line and the plist's name, then answers by exit status alone: 64 for wrong
 * usage, 1 for a name that cannot be a job's, 0 otherwise; the plist itself is not opened.
 */
#include "launchctl/Launchctl.h"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>

namespace launchd {

int Launchctl::run(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[0] != "unload") {
        fmt::print(stderr, "usage: launchctl unload PLIST\n");
        return 64;
    }
    std::filesystem::path plist(arguments[1]);
    // stem() drops the last extension only: "/a/org.x.plist" gives "org.x".
    std::string label = plist.stem().string();
    bool valid = plist.extension() == ".plist" && !label.empty() && label.size() <= 200 &&
                 label[0] != '-' && std::all_of(label.begin(), label.end(), [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) || c == '.' ||
                            c == '_' || c == '-';
                 });
    if (!valid) {
        fmt::print(stderr, "launchctl: {}: not a job property list\n", arguments[1]);
        return 1;
    }
    return 0;
}

}  // namespace launchd
