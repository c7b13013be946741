// korvex-codesign: makes the development chain, signs programs, shows a signature.
//   korvex-codesign chain DIR NAME [--release]
//   korvex-codesign sign (--chain DIR [--identity ID] | --adhoc) FILE...
//   korvex-codesign verify FILE

#include <fmt/core.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codesign/DevelopmentChain.h"
#include "codesign/Signature.h"
#include "codesign/Signer.h"
#include "codesign/Status.h"

namespace {

// Goes to stderr, so a caller reading stdout gets no help text. The value becomes the exit status
// and keeps a wrong command line apart from a failed operation, which gives 1.
int usage() {
    fmt::print(stderr,
               "usage: korvex-codesign chain DIR NAME [--release]\n"
               "       korvex-codesign sign (--chain DIR [--identity ID] | --adhoc) FILE...\n"
               "       korvex-codesign verify FILE\n");
    return 64;
}

// A file that can't be opened gives an empty vector, the same as an empty file; verify relies on
// this to find a missing signature.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads the options by position, then signs from index first to the end. The chain is loaded
// before the loop, so a bad chain directory leaves every file untouched.
int sign(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    std::optional<codesign::DevelopmentChain> chain;
    std::string identity(codesign::identity::test);
    std::size_t first = 1;
    if (args[0] == "--chain") {
        if (args.size() < 3) return usage();
        auto loaded = codesign::DevelopmentChain::load(args[1]);
        if (!loaded) {
            fmt::print(stderr, "korvex-codesign: {}\n", loaded.error().localizedDescription());
            return 1;
        }
        chain = std::move(*loaded);
        first = 2;
        // With "--chain d --identity x app" there are five arguments and first becomes 4; with
        // "--chain d app" it stays 2 and the default identity is used.
        if (args.size() > 3 && args[2] == "--identity") {
            if (args.size() < 5) return usage();
            identity = args[3];
            first = 4;
        }
    } else if (args[0] != "--adhoc") {
        return usage();
    }
    // Stops at the first failure. Files before it keep their new signatures and those after it are
    // not tried.
    for (std::size_t i = first; i < args.size(); ++i) {
        auto done = chain ? codesign::Signer::sign(args[i], *chain, identity)
                          : codesign::Signer::signAdHoc(args[i]);
        if (!done) {
            fmt::print(stderr, "korvex-codesign: {}\n", done.error().localizedDescription());
            return 1;
        }
    }
    return 0;
}

int verify(const std::string& path) {
    auto signature = readAll(codesign::Signer::signaturePath(path).string());
    // Both branches of the conditional need one type, hence the spelled-out expected. A missing or
    // empty signature file is reported as unsigned without reading the program.
    auto info = signature.empty()
                    ? std::expected<codesign::SigningInformation, int>(std::unexpected(
                          static_cast<int>(codesign::Status::unsigned_)))
                    : codesign::Signature::verify(readAll(path), signature);
    if (!info) {
        fmt::print(stderr, "{}: {}\n", path, codesign::errorMessage(info.error()));
        return 1;
    }
    fmt::print("{}: valid, {}\n", path, info->adHoc ? "ad-hoc" : "signed");
    if (!info->adHoc) fmt::print("  identity: {}\n", info->identity.empty() ? "(none)" : info->identity);
    for (const auto& certificate : info->certificates) fmt::print("  {}\n", certificate.subject());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // Once the command is taken off, args[0] is its first operand: for "chain DIR NAME" the
    // directory is args[0] and the name args[1].
    std::string command = args.front();
    args.erase(args.begin());
    // A third argument other than --release fails this test and falls through to the usage text.
    if (command == "chain" && (args.size() == 2 || (args.size() == 3 && args[2] == "--release"))) {
        auto kind = args.size() == 3 ? codesign::DevelopmentChain::Kind::release
                                     : codesign::DevelopmentChain::Kind::development;
        auto saved = codesign::DevelopmentChain::generate(args[1], kind).save(args[0]);
        if (!saved) {
            fmt::print(stderr, "korvex-codesign: {}\n", saved.error().localizedDescription());
            return 1;
        }
        return 0;
    }
    if (command == "sign") return sign(args);
    if (command == "verify" && args.size() == 1) return verify(args[0]);
    return usage();
}
