#pragma once

#include <optional>
#include <string_view>

namespace korvex {

// How the account signs in.
enum class LoginMethod { Username, Email };

std::string_view rawValue(LoginMethod method);
// Exact, case-sensitive.
std::optional<LoginMethod> loginMethodFromRaw(std::string_view text);

}  // namespace korvex
