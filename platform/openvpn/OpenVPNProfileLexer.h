#pragma once

// Reads an OpenVPN profile into directives by openvpn 2.6's own rules, and
// refuses wherever openvpn would read it otherwise or not at all: lines longer
// than openvpn's line buffer (it splits them silently, even inside inline
// blocks; only a "scramble" line, which openvpn never reads, may be longer),
// control bytes, an unclosed quote, a stray backslash, more words than openvpn
// keeps. Followed: a byte-order mark before the first line, blanks (CR
// included), comments ("#", ";") where a word may start, double quotes with
// backslash escapes, single quotes without, a leading "--" on the first word,
// "setenv opt <directive>" unwrapped once, and inline blocks opened by a lone
// word "<tag>" (quoted or not) and closed by the first line that starts, after
// blanks, with "</tag>"; the rest of that line is ignored, as openvpn ignores it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex {

template <class E>
struct ProfileFailure {
    explicit ProfileFailure(E e) : error(std::move(e)) {}
    E error;
};
template <class E>
ProfileFailure(E) -> ProfileFailure<E>;

// std::expected's shape: the fuzzers' compiler has no std::expected.
template <class T, class E>
class ProfileResult final {
public:
    ProfileResult(T value) : value_(std::move(value)) {}
    template <class F>
    ProfileResult(ProfileFailure<F> failure) : error_(E(std::move(failure.error))) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const E& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<E> error_;
};

struct ProfileDirective {
    // words[0] is the name; an inline block has two: its tag and its body.
    std::vector<std::string> words;
    bool isInline = false;
    // The directive came as "setenv opt <directive>".
    bool wrapped = false;
    std::size_t line = 0;

    friend bool operator==(const ProfileDirective&, const ProfileDirective&) = default;
};

struct ProfileLexError {
    std::size_t line = 0;
    std::string reason;
};

class OpenVPNProfileLexer final {
public:
    // openvpn's line buffer: 256 bytes with the terminating NUL.
    static constexpr std::size_t maximumLine = 255;
    // A "scramble" line never reaches openvpn (the relay takes it out first), so
    // its mask may hold 255 characters of up to four bytes each, quoted.
    static constexpr std::size_t maximumScrambleLine = 4096;
    // openvpn keeps at most this many words of a line and drops the rest.
    static constexpr std::size_t maximumWords = 16;

    // firstLine numbers the lines of a block read on its own (a <connection>),
    // which also has no byte-order mark of its own.
    static ProfileResult<std::vector<ProfileDirective>, ProfileLexError> lex(std::string_view profile,
                                                                             std::size_t firstLine = 1);
    // One line's words; the reason openvpn refuses the line otherwise.
    static ProfileResult<std::vector<std::string>, std::string> words(std::string_view line);
    // The blanks of openvpn's reader (isspace in the C locale).
    static bool isBlank(char c);
    // The tag of the inline block a line of these words opens: a lone word "<tag>".
    static std::optional<std::string> openedBlock(const std::vector<std::string>& words);
    // Whether a line closes the inline block of that tag: it starts, after blanks, with "</tag>".
    static bool closesBlock(std::string_view line, std::string_view tag);
};

}  // namespace korvex
