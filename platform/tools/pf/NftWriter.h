#pragma once

// Writes the nft text for typed rules: one inet table of ours, replaced whole
// in a single transaction. No other table is named, and the ruleset is never
// flushed.
//
// pf's pass rules keep state, so each pass rule also admits its replies:
// the same match with source and destination swapped, in the other chain.
// Conntrack is not used, so a flow allowed by earlier rules gains nothing.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "pf/PfRule.h"

namespace pf {

class NftWriter final {
public:
    static constexpr std::string_view table = "korvexvpn";

    // Creates the table if missing, deletes it and makes it anew, in one go.
    static std::string replaceTable(const std::vector<PfRule>& rules);

    // The rules' canonical texts, in order, from `nft -j list table` output.
    static foundation::Expected<std::vector<std::string>> listedRules(std::string_view json);
};

}  // namespace pf
