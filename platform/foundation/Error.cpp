/*
 * Builds domain-and-code errors and turns them into a sentence for display, looking up the same
 * user-info key that the description constructor fills.
 */
#include "Error.h"

#include <fmt/format.h>

namespace foundation {

Error::Error(std::string domain, std::int64_t code, Dictionary userInfo)
    : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}

Error::Error(std::string domain, std::int64_t code, std::string_view description)
    : domain(std::move(domain)), code(code) {
    userInfo.emplace(std::string(LocalizedDescriptionKey), Value(description));
}

std::string Error::localizedDescription() const {
    // An entry that isn't text counts as absent, and the generic sentence is used.
    if (auto it = userInfo.find(LocalizedDescriptionKey); it != userInfo.end())
        if (const auto* text = it->second.toText()) return *text;
    return fmt::format("The operation couldn\u2019t be completed. ({} error {}.)", domain, code);
}

Error& Error::withUnderlying(Error error) {
    // Copies of this error share the one const underlying error.
    underlying = std::make_shared<const Error>(std::move(error));
    return *this;
}

}  // namespace foundation
