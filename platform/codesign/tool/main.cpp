// korvex-codesign: makes the development chain, signs programs, shows a signature.
//   korvex-codesign chain DIR NAME
//   korvex-codesign sign (--chain DIR | --adhoc) FILE...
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

int usage() {
    fmt::print(stderr,
               "usage: korvex-codesign chain DIR NAME\n"
               "       korvex-codesign sign (--chain DIR | --adhoc) FILE...\n"
               "       korvex-codesign verify FILE\n");
    return 64;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int sign(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    std::optional<codesign::DevelopmentChain> chain;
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
    } else if (args[0] != "--adhoc") {
        return usage();
    }
    for (std::size_t i = first; i < args.size(); ++i) {
        auto done = chain ? codesign::Signer::sign(args[i], *chain)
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
    auto info = signature.empty()
                    ? std::expected<codesign::SigningInformation, int>(std::unexpected(
                          static_cast<int>(codesign::Status::unsigned_)))
                    : codesign::Signature::verify(readAll(path), signature);
    if (!info) {
        fmt::print(stderr, "{}: {}\n", path, codesign::errorMessage(info.error()));
        return 1;
    }
    fmt::print("{}: valid, {}\n", path, info->adHoc ? "ad-hoc" : "signed");
    for (const auto& certificate : info->certificates) fmt::print("  {}\n", certificate.subject());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "chain" && args.size() == 2) {
        auto saved = codesign::DevelopmentChain::generate(args[1]).save(args[0]);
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
