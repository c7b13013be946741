// pfctl stand-in: the helper's packet-filter commands, carried out with nftables.

#include <cstdio>
#include <string>
#include <vector>

#include "pf/Pfctl.h"
#include "pfctl/NetlinkTableProbe.h"
#include "pfctl/NftLibrary.h"

// The program name is dropped, as Pfctl expects only the arguments. Output is written by size, so
// it needs no terminator, and Pfctl's status becomes the exit status.
int main(int argc, char** argv) {
    pf::Pfctl pfctl(pf::nftLibrary(), pf::netlinkTableProbe());
    auto outcome = pfctl.run(std::vector<std::string>(argv + 1, argv + argc));
    std::fwrite(outcome.standardOutput.data(), 1, outcome.standardOutput.size(), stdout);
    std::fwrite(outcome.standardError.data(), 1, outcome.standardError.size(), stderr);
    return outcome.status;
}
