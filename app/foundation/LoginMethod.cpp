/*
 * Maps sign-in methods to their stored texts and back; a text matching neither gives none, not a
 * default.
 */
#include "LoginMethod.h"

namespace korvex {

std::string_view rawValue(LoginMethod method) { return method == LoginMethod::Email ? "email" : "username"; }

std::optional<LoginMethod> loginMethodFromRaw(std::string_view text) {
    if (text == "username") return LoginMethod::Username;
    if (text == "email") return LoginMethod::Email;
    return std::nullopt;
}

}  // namespace korvex
