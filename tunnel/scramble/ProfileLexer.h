#pragma once

// Splits a profile into options the way the profile's own reader does: one
// option a line, quoted and escaped arguments, comments at the line start,
// and inline blocks (<name> ... </name>) as one option whose argument is the
// block's text. Each option keeps its original text for re-assembly.

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

struct ProfileEntry {
    std::vector<std::string> args;  // empty for blank lines, comments and <connection> tags
    std::string text;               // the original lines, line ends included
    bool inConnection = false;
};

std::vector<ProfileEntry> lexProfile(std::string_view profile);
std::vector<std::string> splitProfileLine(std::string_view line);

}  // namespace korvex
