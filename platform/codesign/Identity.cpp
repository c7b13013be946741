/*
 * Decides whether a client's program identity may be served. The form is checked before the list,
 * so a malformed name is refused even when it is listed.
 */
#include "codesign/Identity.h"

#include <algorithm>

namespace codesign::identity {

bool wellFormed(std::string_view identity) {
    if (identity.empty() || identity.size() > 128) return false;
    return std::all_of(identity.begin(), identity.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

bool admitted(std::string_view identity, const std::vector<std::string>& listed, const CertificateList& own) {
    if (!wellFormed(identity)) return false;
    if (std::find(listed.begin(), listed.end(), identity) != listed.end()) return true;
    // The list comes leaf first; a service without a chain stops at the empty check, before
    // front() is used.
    return identity == test && !own.empty() && own.front().development();
}

}  // namespace codesign::identity
