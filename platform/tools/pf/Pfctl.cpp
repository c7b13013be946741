/*
 * Maps a pfctl argument list to nft calls and returns an exit status with output text. The
 * presence of the table in the kernel means enabled, and the object remembers nothing between
 * calls. run picks a command by its exact argument list. load parses the file before it calls nft,
 * replaces the table, then lists it again and compares. Notices and errors go to standardError,
 * while -si and -sr answer on standardOutput.
 */
#include "pf/Pfctl.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "pf/NftWriter.h"
#include "pf/PfRuleParser.h"

namespace pf {

namespace {

constexpr std::size_t kMaxRuleFile = 1 << 20;

Pfctl::Outcome failed(std::string message, int status = 1) {
    return {status, {}, "pfctl: " + std::move(message) + "\n"};
}

// Covers both kinds of failure: nft could not be run, or it ran and left a message or just a
// status.
std::string nftError(const foundation::Expected<foundation::ProcessResult>& result) {
    if (!result) return result.error().localizedDescription();
    return result->standardError.empty() ? fmt::format("nft exited with {}", result->status)
                                         : result->standardError;
}

}  // namespace

Pfctl::Nft Pfctl::program(std::string path) {
    return [path = std::move(path)](const std::vector<std::string>& arguments,
                                    const std::string& input) {
        return foundation::Process::run(path, arguments, input);
    };
}

Pfctl::Outcome Pfctl::run(const std::vector<std::string>& a) {
    if (a == std::vector<std::string>{"-d"}) return disable();
    // The size check comes first, so the indexing stays in range; FILE is a[2].
    if (a.size() == 4 && a[0] == "-Fa" && a[1] == "-f" && a[3] == "-e") return load(a[2]);
    if (a == std::vector<std::string>{"-si"}) return showInfo();
    if (a == std::vector<std::string>{"-sr"}) return showRules();
    return failed("usage: pfctl -d | -Fa -f FILE -e | -si | -sr");
}

// -j asks for the JSON that listedRules reads. A non-zero exit counts as no table in disable,
// showInfo and showRules, but as a failure in load.
foundation::Expected<foundation::ProcessResult> Pfctl::listTable() {
    return nft_({"-j", "list", "table", "inet", std::string(NftWriter::table)}, {});
}

Pfctl::Outcome Pfctl::disable() {
    // The kernel's answer is enough to know whether there is a table to delete.
    if (tableProbe_) {
        auto present = tableProbe_();
        if (!present) return failed(present.error().localizedDescription());
        if (!*present) return failed("pf not enabled");
    } else {
        auto listed = listTable();
        if (!listed) return failed(nftError(listed));
        if (listed->status != 0) return failed("pf not enabled");
    }
    // The table was just seen, so an error here is reported in nft's own words and with its
    // status.
    auto deleted = nft_({"delete", "table", "inet", std::string(NftWriter::table)}, {});
    if (!deleted || deleted->status != 0)
        return failed(nftError(deleted), deleted ? deleted->status : 1);
    return {0, {}, "pf disabled\n"};
}

Pfctl::Outcome Pfctl::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(fmt::format("{}: cannot open", path));
    std::string text;
    // One byte more than the limit tells a file of exactly 1048576 bytes, which passes, from a
    // longer one, without reading the rest.
    text.resize(kMaxRuleFile + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxRuleFile) return failed(fmt::format("{}: too large", path));
    auto rules = PfRuleParser::parse(text);
    if (!rules) return failed(fmt::format("{}: {}", path, rules.error().localizedDescription()));

    auto loaded = nft_({"-f", "-"}, NftWriter::replaceTable(*rules));
    if (!loaded || loaded->status != 0)
        return failed(nftError(loaded), loaded && loaded->status != 0 ? loaded->status : 1);

    // What the kernel now holds must be what the file says.
    std::vector<std::string> intended;
    // text() is also what the writer put in the comments, so comparing the vectors checks number,
    // order and wording at once.
    for (const auto& rule : *rules) intended.push_back(rule.text());
    auto listed = listTable();
    if (!listed || listed->status != 0) return failed(nftError(listed));
    auto texts = NftWriter::listedRules(listed->standardOutput);
    if (!texts || *texts != intended) return failed("loaded rules differ from the rule file");
    return {0, {}, "pf enabled\n"};
}

Pfctl::Outcome Pfctl::showInfo() {
    if (tableProbe_) {
        auto present = tableProbe_();
        if (!present) return failed(present.error().localizedDescription());
        return {0, *present ? "Status: Enabled\n" : "Status: Disabled\n", {}};
    }
    auto listed = listTable();
    if (!listed) return failed(nftError(listed));
    return {0, listed->status == 0 ? "Status: Enabled\n" : "Status: Disabled\n", {}};
}

Pfctl::Outcome Pfctl::showRules() {
    auto listed = listTable();
    if (!listed) return failed(nftError(listed));
    // Without a table there are no rules to print, which is not an error.
    if (listed->status != 0) return {0, {}, {}};
    auto texts = NftWriter::listedRules(listed->standardOutput);
    if (!texts) return failed(texts.error().localizedDescription());
    std::string out;
    for (const auto& text : *texts) out += text + "\n";
    return {0, std::move(out), {}};
}

}  // namespace pf
