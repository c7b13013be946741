#pragma once

// Parses rule text into typed rules. The grammar is strict and small; any
// word, character or combination it does not know refuses the whole text:
//
//   rule   := "block" ["drop"] [dir] ["quick"] "all"
//           | "pass" [dir] ["quick"] ["on" IFNAME] [af] ["proto" protos] hosts
//   dir    := "in" | "out"          af := "inet" | "inet6"
//   protos := PROTO | "{" PROTO... "}"   PROTO := tcp | udp | icmp | icmp6 | esp
//   hosts  := "all" | ["from" addr [ports]] ["to" addr [ports]]
//   addr   := "any" | IP | IP "/" prefix    ports := "port" (N | "{" N... "}")
//
// Blank lines and '#' comments are ignored. Block rules come before pass rules.

#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "pf/PfRule.h"

namespace pf {

class PfRuleParser final {
public:
    static foundation::Expected<std::vector<PfRule>> parse(std::string_view text);
};

}  // namespace pf
