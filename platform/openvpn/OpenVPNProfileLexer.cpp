#include "openvpn/OpenVPNProfileLexer.h"

#include <algorithm>

namespace korvex {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// A line with its line end, as openvpn's reader hands it on.
struct Line {
    std::string_view text;
    std::size_t number;
    // Longer than openvpn's line buffer: it would read the rest as a line of its own.
    bool tooLong = false;
};

bool tooLongFor(const Line& line, std::size_t limit) {
    return line.text.size() + (line.text.ends_with('\n') ? 0 : 1) > limit;
}

ProfileLexError tooLongError(const Line& line) {
    return {line.number, "the line is longer than 255 bytes"};
}

ProfileResult<std::vector<Line>, ProfileLexError> splitLines(std::string_view profile, std::size_t firstLine) {
    std::vector<Line> lines;
    for (std::size_t start = 0, number = firstLine; start < profile.size(); ++number) {
        auto end = profile.find('\n', start);
        auto next = end == std::string_view::npos ? profile.size() : end + 1;
        auto text = profile.substr(start, next - start);
        Line line{text, number};
        // openvpn reads at most this much at once and takes the rest for the next line;
        // whether the line may be longer depends on what it holds.
        line.tooLong = tooLongFor(line, OpenVPNProfileLexer::maximumLine);
        if (tooLongFor(line, OpenVPNProfileLexer::maximumScrambleLine)) return ProfileFailure(tooLongError(line));
        if (std::ranges::any_of(text, [](char c) { return isControl(c) && c != '\t' && c != '\r' && c != '\n'; }))
            return ProfileFailure(ProfileLexError{number, "the line holds a control character"});
        lines.push_back(line);
        start = next;
    }
    return lines;
}

ProfileResult<std::vector<ProfileDirective>, ProfileLexError> read(std::vector<Line> lines, bool markAllowed) {
    if (markAllowed && !lines.empty() && lines.front().text.starts_with(byteOrderMark))
        lines.front().text.remove_prefix(byteOrderMark.size());
    std::vector<ProfileDirective> directives;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto words = OpenVPNProfileLexer::words(lines[i].text);
        if (!words) return ProfileFailure(ProfileLexError{lines[i].number, words.error()});
        if (lines[i].tooLong && (words->empty() || (words->front() != "scramble" && words->front() != "--scramble")))
            return ProfileFailure(tooLongError(lines[i]));
        if (words->empty()) continue;
        ProfileDirective directive{std::move(*words), false, false, lines[i].number};
        auto& name = directive.words.front();
        if (name.size() >= 3 && name.starts_with("--")) name.erase(0, 2);
        if (auto tag = OpenVPNProfileLexer::openedBlock(directive.words)) {
            std::string body;
            std::size_t end = i + 1;
            for (; end < lines.size() && !OpenVPNProfileLexer::closesBlock(lines[end].text, *tag); ++end) {
                if (lines[end].tooLong) return ProfileFailure(tooLongError(lines[end]));
                body += lines[end].text;
            }
            if (end == lines.size())
                return ProfileFailure(ProfileLexError{lines[i].number, "the inline block is never closed"});
            if (lines[end].tooLong) return ProfileFailure(tooLongError(lines[end]));
            directive.words = {std::move(*tag), std::move(body)};
            directive.isInline = true;
            directives.push_back(std::move(directive));
            i = end;
            continue;
        }
        // openvpn reads the rest as a directive of its own, once.
        if (directive.words.size() >= 3 && directive.words[0] == "setenv" && directive.words[1] == "opt") {
            directive.words.erase(directive.words.begin(), directive.words.begin() + 2);
            directive.wrapped = true;
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

}  // namespace

bool OpenVPNProfileLexer::isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<std::string> OpenVPNProfileLexer::openedBlock(const std::vector<std::string>& words) {
    if (words.size() != 1 || words.front().size() < 2 || words.front().front() != '<' || words.front().back() != '>')
        return std::nullopt;
    return words.front().substr(1, words.front().size() - 2);
}

bool OpenVPNProfileLexer::closesBlock(std::string_view line, std::string_view tag) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    return line.starts_with("</") && line.substr(2).starts_with(tag) && line.substr(2 + tag.size()).starts_with('>');
}

ProfileResult<std::vector<ProfileDirective>, ProfileLexError> OpenVPNProfileLexer::lex(std::string_view profile,
                                                                                      std::size_t firstLine) {
    auto lines = splitLines(profile, firstLine);
    if (!lines) return ProfileFailure(lines.error());
    return read(std::move(*lines), firstLine == 1);
}

ProfileResult<std::vector<std::string>, std::string> OpenVPNProfileLexer::words(std::string_view line) {
    enum class State { between, plain, doubleQuoted, singleQuoted };
    std::vector<std::string> out;
    std::string word;
    auto state = State::between;
    bool escaped = false;
    // openvpn reads on through the terminating NUL, which ends a word as a blank does.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const bool end = i == line.size();
        const char c = end ? '\0' : line[i];
        const bool blank = end || isBlank(c);
        if (!escaped && c == '\\' && state != State::singleQuoted) {
            escaped = true;
            continue;
        }
        bool keep = false, done = false, comment = false;
        switch (state) {
            case State::between:
                if (blank) break;
                // A comment starts wherever a word could, a backslash before it or not.
                if (c == '#' || c == ';') comment = true;
                else if (!escaped && c == '"') state = State::doubleQuoted;
                else if (!escaped && c == '\'') state = State::singleQuoted;
                else keep = true, state = State::plain;
                break;
            case State::plain:
                if (!escaped && blank) done = true;
                else keep = !end;
                break;
            case State::doubleQuoted:
                if (!escaped && c == '"') done = true;
                else keep = !end;
                break;
            case State::singleQuoted:
                if (c == '\'') done = true;
                else keep = !end;
                break;
        }
        if (comment) break;
        if (done) {
            out.push_back(std::move(word));
            word.clear();
            state = State::between;
        }
        if (escaped && keep && c != '\\' && c != '"' && !isBlank(c))
            return ProfileFailure("a backslash stands before a character it cannot escape");
        escaped = false;
        if (keep) word.push_back(c);
    }
    if (state == State::doubleQuoted || state == State::singleQuoted)
        return ProfileFailure("a quotation is never closed");
    if (state != State::between) return ProfileFailure("the line ends inside a word");
    if (out.size() > maximumWords) return ProfileFailure("the line holds more than 16 words");
    for (const auto& w : out)
        if (std::ranges::any_of(w, isControl)) return ProfileFailure("a word holds a control character");
    return out;
}

}  // namespace korvex
