#include "shell/UpdateRequirement.h"

#include "foundation/BundleConfiguration.h"

#include <cctype>

namespace korvex {

namespace {
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Compares two digit runs by value without converting, so long runs cannot overflow.
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
}  // namespace

int compareVersions(std::string_view lhs, std::string_view rhs) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < lhs.size() && j < rhs.size()) {
        if (isDigit(lhs[i]) && isDigit(rhs[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < lhs.size() && isDigit(lhs[ei])) ++ei;
            while (ej < rhs.size() && isDigit(rhs[ej])) ++ej;
            if (const int c = compareNumbers(lhs.substr(i, ei - i), rhs.substr(j, ej - j)); c != 0) {
                return c;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (lhs[i] != rhs[j]) {
            return static_cast<unsigned char>(lhs[i]) < static_cast<unsigned char>(rhs[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < lhs.size()) return 1;
    if (j < rhs.size()) return -1;
    return 0;
}

UpdateRequirement updateRequirement(std::string_view availableVersion, std::string_view forcedTillVersion,
                                    std::string_view installedVersion) {
    if (compareVersions(availableVersion, installedVersion) <= 0) {
        return UpdateRequirement::UpToDate;
    }
    if (compareVersions(forcedTillVersion, installedVersion) >= 0) {
        return UpdateRequirement::ForcedUpdate;
    }
    return UpdateRequirement::OptionalUpdate;
}

UpdateRequirement updateRequirement(std::string_view availableVersion, std::string_view forcedTillVersion) {
    const auto installed = BundleConfiguration::shortVersion();
    return updateRequirement(availableVersion, forcedTillVersion, installed ? *installed : std::string());
}

}  // namespace korvex
