/*
 * Loads the list of dislike reasons from a JSON copy in the application-support folder, kept in
 * step with the bundled resource by a stored SHA-256 hash. A copy that matches and decodes is
 * used; otherwise it is written again from the resource and the bundled bytes are decoded. Action
 * names are translated through one table in both directions.
 */
#include "DislikeReasoner.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "crypto/Digest.h"
#include "foundation/Bundle.h"
#include "foundation/BundleConfiguration.h"
#include "foundation/CodingUtilities.h"
#include "foundation/FileUtilities.h"
#include "foundation/JsonFields.h"

namespace korvex::DislikeReasoner {

namespace {

constexpr std::array<std::pair<Reason::Action, std::string_view>, 7> actions{{
    {Reason::Action::Default, "default"},
    {Reason::Action::SwitchServer, "switch_server"},
    {Reason::Action::ShowAppErrors, "show_app_errors"},
    {Reason::Action::SwitchWireGuard, "switch_to_wireguard"},
    {Reason::Action::Skip, "skip"},
    {Reason::Action::LiveChat, "live_chat"},
    {Reason::Action::SubscriptionStatus, "subscription_status"},
}};

Reason decodeReason(const nlohmann::json& j) {
    Reason reason;
    reason.title = json::requiredText(j, "title");
    reason.subtitle = json::requiredText(j, "subtitle");
    reason.placeholder = json::requiredText(j, "placeholder");
    reason.isReasonRequired = json::requiredBoolean(j, "isReasonRequired");
    // An absent action or slug leaves the member as Reason initializes it, while an unknown action
    // name becomes Default.
    if (const auto* action = json::optional(j, "action")) reason.action = actionFromRawValue(json::text(*action, "action"));
    if (const auto* slug = json::optional(j, "slug")) reason.slug = json::text(*slug, "slug");
    return reason;
}

std::string digestHex(std::span<const std::uint8_t> bytes) {
    auto digest = crypto::sha256(bytes);
    return hexString(digest);
}

std::string trimmed(const foundation::Data& bytes) {
    // Trailing line ends and spaces are dropped so that a hash file ending in a newline still
    // compares equal to the bare digest.
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Returns none when there is neither a usable copy nor a readable resource, or when the folder or
// the copy cannot be written.
std::optional<std::vector<Reason>> loadFrom(const std::filesystem::path& folder,
                                            const std::optional<std::filesystem::path>& resource) {
    const auto copyPath = folder / FileName;
    const auto hashPath = folder / HashFileName;

    std::optional<foundation::Data> bundled;
    if (resource) {
        if (auto bytes = foundation::readFile(*resource)) bundled = std::move(*bytes);
    }
    // Stays empty when the resource is missing or unreadable; the hash check is then skipped and
    // an existing copy is accepted if it decodes.
    const auto bundledHash = bundled ? std::optional(digestHex(*bundled)) : std::nullopt;

    std::error_code ec;
    if (std::filesystem::exists(copyPath, ec)) {
        // A copy made from another resource (or before hashes were kept) is stale.
        bool current = true;
        if (bundledHash) {
            auto stored = foundation::readFile(hashPath);
            // A missing or unreadable hash file counts as a mismatch, so the copy is made again.
            current = stored && trimmed(*stored) == *bundledHash;
        }
        if (current) {
            if (auto bytes = foundation::readFile(copyPath)) {
                // A failed read or decode does not return here but falls through to the rebuild
                // below.
                if (auto reasons = decodeReasons(*bytes)) return reasons;
            }
        }
    }

    // An undecodable or stale copy is made again from the resource.
    if (!bundled) return std::nullopt;
    if (!foundation::createDirectories(folder)) return std::nullopt;
    // The copy is written before its hash. In the other order, a failure between the two would
    // leave an old copy beside the new hash, and it would pass as current.
    if (!foundation::writeFileAtomically(copyPath, std::span<const std::uint8_t>(*bundled))) return std::nullopt;
    // Without the hash the copy reads as stale next time and is simply made again.
    (void)foundation::writeFileAtomically(hashPath, std::string_view(*bundledHash));
    return decodeReasons(*bundled);
}

}  // namespace

std::string_view rawValue(Reason::Action action) {
    // A linear search, so the order of the table does not matter; a value outside it reads as
    // "default".
    for (const auto& [value, raw] : actions)
        if (value == action) return raw;
    return "default";
}

Reason::Action actionFromRawValue(std::string_view raw) {
    for (const auto& [value, text] : actions)
        if (text == raw) return value;
    return Reason::Action::Default;
}

// All or nothing: a JSON exception from one element discards the reasons already decoded. An empty
// array is a valid, empty list, while a root that is not an array gives none.
std::optional<std::vector<Reason>> decodeReasons(std::span<const std::uint8_t> bytes) {
    try {
        auto root = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!root.is_array()) return std::nullopt;
        std::vector<Reason> reasons;
        // Reserved from the array's size, since each element adds exactly one reason.
        reasons.reserve(root.size());
        for (const auto& element : root) reasons.push_back(decodeReason(element));
        return reasons;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Reason>> loadReasons() {
    auto folder = BundleConfiguration::applicationSupportDirectory();
    // Without a support folder there is no place for the copy, so the bundled resource is not
    // consulted either.
    if (!folder) return std::nullopt;
    return loadFrom(*folder, foundation::Bundle::main().resourcePath("DislikeReasons", "json"));
}

}  // namespace korvex::DislikeReasoner
