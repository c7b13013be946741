/*
 * Turns JSON documents into byte blobs and back, reporting failure as an empty optional.
 */
#include "UserDefaultsCoding.h"

namespace korvex::coding {

std::optional<foundation::Data> serialize(const nlohmann::ordered_json& document) {
    try {
        // Throws when a string in the document isn't valid UTF-8.
        auto text = document.dump();
        return foundation::Data(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> parse(const foundation::Data& blob) {
    // The final false turns exceptions off; bad input yields a discarded value instead.
    auto document = nlohmann::json::parse(blob.begin(), blob.end(), nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

}  // namespace korvex::coding
