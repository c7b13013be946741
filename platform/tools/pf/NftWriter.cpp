/*
 * Turns parsed rules into an nft script and reads nft's JSON listing back into rule text.
 * replaceTable builds both chains from the same rule list, and chainText decides which rules apply
 * to a chain and in which sense. Every nft rule written here carries its source rule's number and
 * canonical text as its comment. That comment is all listedRules looks at, so the two must agree
 * on the "#N text" form.
 */
#include "pf/NftWriter.h"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>

namespace pf {

namespace {

enum class Chain { input, output };

// Both callers pass a non-empty list. One item stands bare; 500 and 4500 become "{ 500, 4500 }",
// with the commas nft sets need.
std::string setText(const std::vector<std::string>& items) {
    if (items.size() == 1) return items.front();
    return fmt::format("{{ {} }}", fmt::join(items, ", "));
}

// nft knows ICMPv6 as ipv6-icmp; the other names are the same in both dialects.
std::string l4(Protocol p) {
    switch (p) {
    case Protocol::icmp6: return "ipv6-icmp";
    default: return protocolName(p);
    }
}

std::string endpointMatch(const Endpoint& e, const char* side) {
    std::string out;
    if (e.network) out += fmt::format(" {} {}addr {}", e.network->v6 ? "ip6" : "ip", side,
                                      e.network->text());
    if (!e.ports.empty()) {
        std::vector<std::string> ports;
        for (auto p : e.ports) ports.push_back(std::to_string(p));
        out += fmt::format(" th {}port {}", side, setText(ports));
    }
    return out;
}

std::string match(const PfRule& r, Chain chain, bool reply) {
    std::string out;
    if (r.interface)
        out += fmt::format(" {} \"{}\"", chain == Chain::input ? "iifname" : "oifname",
                           *r.interface);
    if (r.family == Family::inet) out += " meta nfproto ipv4";
    if (r.family == Family::inet6) out += " meta nfproto ipv6";
    if (!r.protocols.empty()) {
        std::vector<std::string> names;
        for (auto p : r.protocols) names.push_back(l4(p));
        out += " meta l4proto " + setText(names);
    }
    // For replies only the endpoints swap; the interface stays, since the other chain matches the
    // same device.
    const Endpoint& source = reply ? r.to : r.from;
    const Endpoint& destination = reply ? r.from : r.to;
    out += endpointMatch(source, "s");
    out += endpointMatch(destination, "d");
    return out;
}

bool appliesTo(Direction d, Chain chain) {
    return d == Direction::any || (d == Direction::in) == (chain == Chain::input);
}

std::string chainText(const std::vector<PfRule>& rules, Chain chain) {
    bool drop = false;
    std::string body;
    std::string tail;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& r = rules[i];
        auto comment = fmt::format("comment \"#{} {}\"", i + 1, r.text());
        if (r.action == Action::block) {
            if (appliesTo(r.direction, chain)) {
                // A block that applies sets the chain policy and leaves a counted drop for last: a
                // verdict ends the chain, so an earlier drop would hide the accepts.
                drop = true;
                tail += fmt::format("\t\tcounter drop {}\n", comment);
            }
            continue;
        }
        // A match begins with a blank, or is empty for "all".
        auto accept = [&](const std::string& m) {
            return fmt::format("\t\t{}counter accept {}\n", m.empty() ? "" : m.substr(1) + " ",
                               comment);
        };
        if (appliesTo(r.direction, chain)) body += accept(match(r, chain, false));
        Direction opposite = r.direction == Direction::in    ? Direction::out
                             : r.direction == Direction::out ? Direction::in
                                                             : Direction::any;
        bool symmetric = r.from == r.to;
        if (appliesTo(opposite, chain) && !symmetric)
            body += accept(match(r, chain, true));
    }
    const char* name = chain == Chain::input ? "input" : "output";
    return fmt::format("\tchain {} {{\n\t\ttype filter hook {} priority 0; policy {};\n{}{}\t}}\n",
                       name, name, drop ? "drop" : "accept", body, tail);
}

}  // namespace

std::string NftWriter::replaceTable(const std::vector<PfRule>& rules) {
    // Deleting a missing table would fail the whole transaction, hence the empty declaration
    // first.
    return fmt::format("table inet {0} {{}}\ndelete table inet {0}\ntable inet {0} {{\n{1}{2}}}\n",
                       table, chainText(rules, Chain::input), chainText(rules, Chain::output));
}

foundation::Expected<std::vector<std::string>> NftWriter::listedRules(std::string_view json) {
    auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.contains("nftables") ||
        !document["nftables"].is_array())
        return foundation::fail(foundation::Error("pf", 2, "unreadable nft listing"));
    // A rule can appear in both chains under the same number. emplace keeps the first, and the
    // map's order restores the rule order although drops are listed last.
    std::map<long, std::string> byNumber;
    for (const auto& item : document["nftables"]) {
        if (!item.is_object() || !item.contains("rule")) continue;
        const auto& rule = item["rule"];
        if (!rule.contains("comment") || !rule["comment"].is_string()) continue;
        auto comment = rule["comment"].get<std::string>();
        auto space = comment.find(' ');
        if (comment.empty() || comment[0] != '#' || space == std::string::npos) continue;
        try {
            // For "#2 pass quick on lo all" the blank is at index 2, so the number is 2 and the
            // text starts at index 3.
            byNumber.emplace(std::stol(comment.substr(1, space - 1)), comment.substr(space + 1));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::vector<std::string> out;
    for (auto& [n, text] : byNumber) out.push_back(std::move(text));
    return out;
}

}  // namespace pf
