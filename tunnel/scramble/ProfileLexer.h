#pragma once

// Splits a profile into options by the OpenVPN profile lexer's rules, keeping
// what re-assembly needs and that lexer drops: each option's original text and
// whether it stands in a <connection>. It refuses nothing: a line openvpn would
// refuse stays as it is, for openvpn to refuse.

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

struct ProfileEntry {
    std::vector<std::string> args;  // empty for blank lines, comments, refused lines and <connection> tags
    std::string text;               // the original lines, line ends included
    bool inConnection = false;
};

std::vector<ProfileEntry> lexProfile(std::string_view profile);

}  // namespace korvex
