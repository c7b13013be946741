#pragma once

#include "pf/Pfctl.h"

namespace pf {

// Asks the kernel over netfilter's netlink socket whether our inet table
// exists: one request, no library and no rule cache. A kernel refusal counts
// as no table, as it does for nft's listing.
Pfctl::TableProbe netlinkTableProbe();

}  // namespace pf
