/*
 * Parses string tables with a single cursor moving over the text. run() alternates skipSpace(),
 * which passes blanks and comments, with token(), which reads a key or value, and collects the
 * entries in a map. The first problem ends the parse with an error naming the line, and the
 * entries read so far are dropped.
 */
#include "StringsTable.h"

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "PropertyList.h"

namespace foundation {
namespace {

// Encodes one code point as one to four bytes, six bits in each byte after the first: U+00E9
// becomes C3 A9. The caller must have replaced lone surrogates already, since they are not checked
// here.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Good for one run(), as the cursor is not reset. The cursor never passes the end of the text,
// which the substr() calls rely on: they throw beyond it. The text is only viewed and must outlive
// the parser.
class Parser final {
public:
    explicit Parser(std::string_view text) : text_(text) {
        // A UTF-8 byte order mark would otherwise be taken for the start of the first key and
        // refused.
        if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    }

    Expected<StringsTable> run() {
        StringsTable table;
        for (;;) {
            if (auto problem = skipSpace()) return failure(*problem);
            if (at_ >= text_.size()) return table;
            auto key = token();
            if (!key) return failure("expected a quoted key");
            if (auto problem = skipSpace()) return failure(*problem);
            std::string value;
            if (peek() == '=') {
                ++at_;
                if (auto problem = skipSpace()) return failure(*problem);
                auto parsed = token();
                if (!parsed) return failure("expected a quoted value");
                value = std::move(*parsed);
                if (auto problem = skipSpace()) return failure(*problem);
            } else {
                // An entry without a value stands for itself: "OK"; maps OK to OK. The key is
                // copied because it is still needed for the insertion.
                value = *key;
            }
            if (peek() != ';') return failure("expected ';'");
            ++at_;
            // When a key occurs twice, the later entry wins.
            table.insert_or_assign(std::move(*key), std::move(value));
        }
    }

private:
    // Gives NUL at the end of the text, so callers can compare with the character they expect
    // without a bounds check.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // Finds the line by counting newlines before the cursor. An unterminated comment is reported
    // where it opens, since the cursor has not moved; an unterminated string where the text ends.
    std::unexpected<Error> failure(std::string_view reason) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) line += text_[i] == '\n';
        return fail(Error(std::string(CocoaErrorDomain), PropertyList::readCorruptError,
                     fmt::format("Unreadable string table at line {}: {}.", line, reason)));
    }

    // Returns the problem, so an empty result means success.
    std::optional<std::string> skipSpace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at_;
            } else if (text_.substr(at_).starts_with("/*")) {
                auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) return "unterminated comment";
                at_ = end + 2;
            } else if (text_.substr(at_).starts_with("//")) {
                auto end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return std::nullopt;
    }

    // Nothing is returned both when no token starts here and when a quoted one is broken; an empty
    // quoted string is a valid, empty token. Line breaks inside quotes are kept as they are.
    std::optional<std::string> token() {
        if (peek() != '"') {
            // Unquoted words are allowed by the format for simple keys.
            std::size_t start = at_;
            while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                          text_[at_] == '_' || text_[at_] == '.' ||
                                          text_[at_] == '-'))
                ++at_;
            if (at_ == start) return std::nullopt;
            return std::string(text_.substr(start, at_ - start));
        }
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            char e = text_[at_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'U':
                case 'u': {
                    auto code = hex4();
                    if (!code) return std::nullopt;
                    // A surrogate pair arrives as two escapes.
                    if (*code >= 0xD800 && *code <= 0xDBFF && text_.substr(at_).size() >= 6 &&
                        text_[at_] == '\\' && (text_[at_ + 1] == 'U' || text_[at_ + 1] == 'u')) {
                        // D83D followed by DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in
                        // hex. If the second escape is not a low half, the cursor goes back so
                        // that the main loop reads it as a character of its own.
                        std::size_t saved = at_;
                        at_ += 2;
                        auto low = hex4();
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                        else
                            at_ = saved;
                    }
                    // A surrogate left without its partner has no UTF-8 form and becomes the
                    // replacement character.
                    if (*code >= 0xD800 && *code <= 0xDFFF) *code = 0xFFFD;
                    appendUTF8(out, *code);
                    break;
                }
                // This also covers the escaped quote and backslash; an unknown escape yields its
                // letter without the backslash.
                default: out += e; break;
            }
        }
        return std::nullopt;
    }

    // Needs exactly four digits. On a bad digit the cursor stays past the ones read, so the caller
    // must give up or restore it.
    std::optional<char32_t> hex4() {
        if (at_ + 4 > text_.size()) return std::nullopt;
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[at_++];
            int digit = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                        : (h >= 'a' && h <= 'f')                   ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F')                   ? h - 'A' + 10
                                                                   : -1;
            if (digit < 0) return std::nullopt;
            code = code * 16 + static_cast<char32_t>(digit);
        }
        return code;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

Expected<StringsTable> parseStringsTable(std::string_view text) { return Parser(text).run(); }

}  // namespace foundation
