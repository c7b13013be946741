#include "ProfileLexer.h"

namespace korvex {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (isSpace(s.front()) || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string> splitProfileLine(std::string_view line) {
    std::vector<std::string> out;
    std::string token;
    bool inToken = false, escape = false;
    char quote = 0;
    for (char c : line) {
        if (escape) {
            token += c;
            inToken = true;
            escape = false;
        } else if (c == '\\' && quote != '\'') {
            escape = true;
        } else if (quote) {
            if (c == quote) quote = 0;
            else token += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inToken = true;
        } else if (isSpace(c) || c == '\n') {
            if (inToken) out.push_back(std::move(token));
            token.clear();
            inToken = false;
        } else {
            token += c;
            inToken = true;
        }
    }
    if (inToken) out.push_back(std::move(token));
    return out;
}

std::vector<ProfileEntry> lexProfile(std::string_view profile) {
    std::vector<ProfileEntry> entries;
    std::vector<std::string_view> lines;
    for (std::size_t pos = 0; pos < profile.size();) {
        auto end = profile.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? profile.size() : end + 1;
        lines.push_back(profile.substr(pos, next - pos));
        pos = next;
    }
    bool inConnection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ProfileEntry entry;
        entry.text = std::string(lines[i]);
        entry.inConnection = inConnection;
        auto body = trimmed(lines[i]);
        if (body.empty() || body.front() == '#' || body.front() == ';') {
            entries.push_back(std::move(entry));
            continue;
        }
        if (body.size() > 2 && body.front() == '<' && body.back() == '>' && body[1] != '/') {
            std::string name(body.substr(1, body.size() - 2));
            if (name == "connection") {
                inConnection = true;
                entries.push_back(std::move(entry));
                continue;
            }
            std::string closing = "</" + name + ">", content;
            std::size_t j = i + 1;
            for (; j < lines.size() && trimmed(lines[j]) != closing; ++j) {
                content += trimmed(lines[j]);
                content += '\n';
            }
            for (std::size_t k = i + 1; k <= j && k < lines.size(); ++k) entry.text += lines[k];
            entry.args = {name, content};
            entries.push_back(std::move(entry));
            i = j;
            continue;
        }
        if (body == "</connection>") {
            inConnection = false;
            entries.push_back(std::move(entry));
            continue;
        }
        entry.args = splitProfileLine(body);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace korvex
