#pragma once

#include "pf/Pfctl.h"

namespace pf {

// nft's commands carried out in this process through libnftables, with the
// answers nft itself would print: no nft program is started.
Pfctl::Nft nftLibrary();

}  // namespace pf
