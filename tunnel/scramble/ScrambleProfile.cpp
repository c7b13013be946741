/*
 * Works out which servers a relay has to reach and writes the profile anew with those lines
 * pointing at local ports. parse goes over the entries twice, first for the port and protocol
 * settings, then for the servers, because a setting may stand below the server line it applies to.
 * upstreams_ and upstreamEntries_ grow in step, and render matches relayPorts to them by index, so
 * the ports must come in the order of the upstreams.
 */
#include "ScrambleProfile.h"

#include <map>

namespace korvex {
namespace {

bool isTcp(const std::string& proto) { return proto.starts_with("tcp"); }

// Keeps an argument with blanks one word when it is written back; a"b becomes "a\"b".
std::string quoted(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A last line without a line end gets "\n".
std::string_view lineEnd(const std::string& text) { return text.ends_with("\r\n") ? "\r\n" : "\n"; }

}  // namespace

ScrambleProfile ScrambleProfile::parse(std::string_view profile) {
    ScrambleProfile out;
    out.entries_ = lexProfile(profile);
    out.option_ = parseScrambleOption(out.entries_);

    // Settings that apply to a server line wherever they stand: the last one
    // at top level, overridden by its own connection block's.
    struct Defaults {
        std::string proto, port;
    };
    Defaults global{"udp", "1194"};
    std::map<int, Defaults> blocks;
    std::vector<int> blockOf(out.entries_.size(), -1);
    std::size_t proxyEntry = out.entries_.size();
    int block = -1;
    for (std::size_t i = 0; i < out.entries_.size(); ++i) {
        const auto& e = out.entries_[i];
        // A block begins where the flag turns true. The opening tag itself is flagged false, so
        // two blocks in a row still get numbers 0 and 1.
        if (e.inConnection && (i == 0 || !out.entries_[i - 1].inConnection)) ++block;
        blockOf[i] = e.inConnection ? block : -1;
        if (e.args.size() < 2) continue;
        auto& d = e.inConnection ? blocks[block] : global;
        const auto& name = e.args[0];
        if (name == "proto") d.proto = e.args[1];
        if (name == "port" || name == "rport") d.port = e.args[1];
        if (name == "http-proxy" && !e.inConnection && e.args.size() >= 3) proxyEntry = i;
    }
    // An empty field means the block did not set it. With "port 443" in the block and "proto tcp"
    // at top level, a bare remote in that block gets 443 and tcp.
    auto setting = [&](int b, std::string Defaults::*field) {
        if (b >= 0 && !(blocks[b].*field).empty()) return blocks[b].*field;
        return global.*field;
    };
    bool viaProxy = proxyEntry < out.entries_.size();
    for (std::size_t i = 0; i < out.entries_.size(); ++i) {
        const auto& a = out.entries_[i].args;
        if (a.size() < 2 || a[0] != "remote") continue;
        std::string port = a.size() >= 3 ? a[2] : setting(blockOf[i], &Defaults::port);
        std::string proto = a.size() >= 4 ? a[3] : setting(blockOf[i], &Defaults::proto);
        if (viaProxy && isTcp(proto)) continue;  // the proxy reaches these servers
        out.upstreams_.push_back({a[1], port, isTcp(proto), false});
        out.upstreamEntries_.push_back(i);
    }
    // The proxy is one more upstream and comes last, wherever its line stands in the profile.
    if (viaProxy) {
        const auto& a = out.entries_[proxyEntry].args;
        out.upstreams_.push_back({a[1], a[2], true, true});
        out.upstreamEntries_.push_back(proxyEntry);
    }
    return out;
}

std::string ScrambleProfile::render(std::span<const std::uint16_t> relayPorts) const {
    // Entry index to upstream index. An entry not in this map is copied unchanged, as is a server
    // for which no port was given.
    std::map<std::size_t, std::size_t> relayOf;
    if (relayed())
        for (std::size_t u = 0; u < upstreamEntries_.size() && u < relayPorts.size(); ++u) relayOf[upstreamEntries_[u]] = u;
    std::string out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        // Dropped inside connection blocks too, and even when nothing is relayed.
        if (!e.args.empty() && e.args[0] == "scramble") continue;
        auto relay = relayOf.find(i);
        if (relay == relayOf.end()) {
            out += e.text;
            continue;
        }
        const auto& upstream = upstreams_[relay->second];
        auto port = std::to_string(relayPorts[relay->second]);
        if (upstream.proxy) {
            out += "http-proxy 127.0.0.1 " + port;
            // Arguments 1 and 2 were the proxy's host and port, replaced above; the ones after
            // them are kept.
            for (std::size_t k = 3; k < e.args.size(); ++k) out += " " + quoted(e.args[k]);
        } else {
            out += "remote 127.0.0.1 " + port + (upstream.tcp ? " tcp4-client" : " udp4");
        }
        out += lineEnd(e.text);
    }
    return out;
}

}  // namespace korvex
