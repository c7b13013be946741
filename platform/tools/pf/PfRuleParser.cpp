/*
 * Turns rule text into PfRule values or a single error. parse cuts the text into lines and strips
 * comments, tokenize splits a line into words and braces, and rule reads them through a Line in
 * the fixed order of the grammar. The helpers throw ParseError on what they do not accept; parse
 * catches it and adds the line number, so callers see only the returned error and one bad line
 * rejects the whole text.
 */
#include "pf/PfRuleParser.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pf {

namespace {

constexpr std::size_t kMaxRuleText = 120;  // the listing keeps it in an nft comment

struct ParseError {
    std::string message;
};

class Line final {
public:
    explicit Line(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

    bool atEnd() const { return index_ >= tokens_.size(); }
    const std::string* peek() const { return atEnd() ? nullptr : &tokens_[index_]; }
    // Moves on only when the word matches, so optional words can be tried one after another.
    bool accept(std::string_view word) {
        if (atEnd() || tokens_[index_] != word) return false;
        ++index_;
        return true;
    }
    std::string take(std::string_view what) {
        if (atEnd()) throw ParseError{fmt::format("{} expected at end of rule", what)};
        return tokens_[index_++];
    }

    // One item or a braced list of them.
    std::vector<std::string> list(std::string_view what) {
        // Commas are gone by now, so {tcp,udp} and { tcp udp } read alike. A list without its
        // closing brace ends in take's error.
        if (!accept("{")) return {take(what)};
        std::vector<std::string> items;
        while (!accept("}")) {
            auto item = take(what);
            if (item == "{") throw ParseError{"nested list"};
            items.push_back(std::move(item));
        }
        if (items.empty()) throw ParseError{fmt::format("empty {} list", what)};
        return items;
    }

private:
    std::vector<std::string> tokens_;
    std::size_t index_ = 0;
};

std::vector<std::string> tokenize(std::string_view line) {
    std::vector<std::string> tokens;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        // A moved-from string has no defined content, so it is emptied before the next word.
        current.clear();
    };
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            flush();
        } else if (c == '{' || c == '}') {
            flush();
            tokens.emplace_back(1, c);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._-:/*", c)) {
            current += c;
        } else {
            throw ParseError{fmt::format("character '{}' is not allowed",
                                         std::isprint(static_cast<unsigned char>(c))
                                             ? std::string(1, c)
                                             : fmt::format("\\x{:02x}", c & 0xff))};
        }
    }
    flush();
    return tokens;
}

int number(const std::string& text, int max, std::string_view what) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses "80x". A leading zero is
    // refused, as in 053, but a lone 0 passes, and callers that cannot use it must check.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > max ||
        (text.size() > 1 && text[0] == '0'))
        throw ParseError{fmt::format("bad {} '{}'", what, text)};
    return value;
}

Network network(const std::string& text) {
    auto slash = text.find('/');
    std::string address = text.substr(0, slash);
    Network out;
    unsigned char bytes[16] = {};
    char buffer[INET6_ADDRSTRLEN];
    // Printing the parsed bytes back gives the canonical spelling: 2001:DB8::0:1 becomes
    // 2001:db8::1.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        out.v6 = false;
        inet_ntop(AF_INET, bytes, buffer, sizeof buffer);
    } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        out.v6 = true;
        inet_ntop(AF_INET6, bytes, buffer, sizeof buffer);
    } else {
        throw ParseError{fmt::format("bad address '{}'", text)};
    }
    out.address = buffer;
    int bits = out.v6 ? 128 : 32;
    out.prefix = slash == std::string::npos ? bits : number(text.substr(slash + 1), bits, "prefix");
    for (int bit = out.prefix; bit < bits; ++bit) {
        if (bytes[bit / 8] & (0x80 >> (bit % 8)))
            throw ParseError{fmt::format("address '{}' has host bits set", text)};
    }
    return out;
}

Protocol protocol(const std::string& word) {
    // The spellings come from protocolName, so reading and writing cannot drift apart. A new
    // protocol must also be added to this list.
    for (auto p : {Protocol::tcp, Protocol::udp, Protocol::icmp, Protocol::icmp6, Protocol::esp})
        if (word == protocolName(p)) return p;
    throw ParseError{fmt::format("unknown protocol '{}'", word)};
}

std::string interfaceName(const std::string& word) {
    std::string_view stem = word;
    // A trailing star is left out of the check only: kvov* is checked as kvov and returned whole.
    // A bare * leaves an empty stem and is refused. Linux interface names hold at most 15
    // characters.
    if (!stem.empty() && stem.back() == '*') stem.remove_suffix(1);
    bool ok = !stem.empty() && stem.size() <= 15 &&
              std::all_of(stem.begin(), stem.end(), [](char c) {
                  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                         c == '.';
              });
    if (!ok) throw ParseError{fmt::format("bad interface name '{}'", word)};
    return word;
}

Endpoint endpoint(Line& line, bool portsAllowed) {
    Endpoint out;
    auto addr = line.take("address");
    if (addr != "any") out.network = network(addr);
    if (line.accept("port")) {
        if (!portsAllowed) throw ParseError{"ports need proto tcp or udp"};
        for (const auto& item : line.list("port"))
            out.ports.push_back(static_cast<std::uint16_t>(number(item, 65535, "port")));
        // number lets 0 through, as a prefix may be 0, so the port case is caught here.
        if (std::find(out.ports.begin(), out.ports.end(), 0) != out.ports.end())
            throw ParseError{"port 0"};
    }
    return out;
}

PfRule rule(Line& line) {
    PfRule out;
    auto action = line.take("action");
    if (action == "block") {
        out.action = Action::block;
        // The word may be left out; text() writes it in any case.
        line.accept("drop");
    } else if (action == "pass") {
        out.action = Action::pass;
    } else {
        throw ParseError{fmt::format("unknown action '{}'", action)};
    }
    if (line.accept("in")) out.direction = Direction::in;
    else if (line.accept("out")) out.direction = Direction::out;
    out.quick = line.accept("quick");
    if (out.action == Action::block) {
        if (!line.accept("all")) throw ParseError{"only 'block all' is supported"};
    } else {
        if (line.accept("on")) out.interface = interfaceName(line.take("interface"));
        if (line.accept("inet")) out.family = Family::inet;
        else if (line.accept("inet6")) out.family = Family::inet6;
        if (line.accept("proto")) {
            for (const auto& word : line.list("protocol")) {
                auto p = protocol(word);
                // Repeats collapse, so { tcp tcp } is kept as tcp.
                if (std::find(out.protocols.begin(), out.protocols.end(), p) ==
                    out.protocols.end())
                    out.protocols.push_back(p);
            }
        }
        // All listed protocols must have ports: { tcp udp } qualifies, while { tcp icmp } or no
        // proto at all does not.
        bool portsAllowed = !out.protocols.empty() &&
                            std::all_of(out.protocols.begin(), out.protocols.end(), [](Protocol p) {
                                return p == Protocol::tcp || p == Protocol::udp;
                            });
        if (!line.accept("all")) {
            bool any = false;
            if (line.accept("from")) {
                out.from = endpoint(line, portsAllowed);
                any = true;
            }
            if (line.accept("to")) {
                out.to = endpoint(line, portsAllowed);
                any = true;
            }
            if (!any) throw ParseError{"'all', 'from' or 'to' expected"};
        }
        for (const auto* e : {&out.from, &out.to}) {
            if (!e->network) continue;
            if ((out.family == Family::inet && e->network->v6) ||
                (out.family == Family::inet6 && !e->network->v6))
                throw ParseError{"address does not match the address family"};
        }
        // Needed for rules without inet or inet6, where the loop above has no family to compare
        // with.
        if (out.from.network && out.to.network && out.from.network->v6 != out.to.network->v6)
            throw ParseError{"addresses of two families in one rule"};
    }
    if (!line.atEnd()) throw ParseError{fmt::format("unexpected '{}'", *line.peek())};
    // Measured on the canonical text, since that is what NftWriter puts in the comment, after a
    // prefix such as "#4 ".
    if (out.text().size() > kMaxRuleText) throw ParseError{"rule too long"};
    return out;
}

}  // namespace

foundation::Expected<std::vector<PfRule>> PfRuleParser::parse(std::string_view text) {
    std::vector<PfRule> rules;
    std::size_t lineNumber = 0;
    bool seenPass = false;
    // Empty text still goes round once and gives an empty rule list.
    while (!text.empty() || lineNumber == 0) {
        ++lineNumber;
        auto end = text.find('\n');
        auto raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Cut before tokenizing, so a comment may hold characters that rules may not.
        if (auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
        try {
            Line line(tokenize(raw));
            if (line.atEnd()) continue;
            auto parsed = rule(line);
            // NftWriter puts drops after accepts whatever their order here, so a block written
            // after a pass would lose its place.
            if (parsed.action == Action::block && seenPass)
                throw ParseError{"block rules must come before pass rules"};
            seenPass = seenPass || parsed.action == Action::pass;
            rules.push_back(std::move(parsed));
        } catch (const ParseError& e) {
            return foundation::fail(foundation::Error(
                "pf", 1, fmt::format("line {}: {}", lineNumber, e.message)));
        }
    }
    return rules;
}

}  // namespace pf
