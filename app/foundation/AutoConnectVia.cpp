/*
 * Turns an auto-connect case into its stored text and its localized title, and back again. A
 * constant table indexed by the case number supplies the raw text and the title key; titles then
 * go through the main bundle's strings.
 */
#include "AutoConnectVia.h"

#include "foundation/Bundle.h"

namespace korvex {
namespace {

struct CaseTexts {
    std::string_view rawValue, titleKey;
};

// Rows must stand in the order of the enum, since a case is used directly as the index. AutoSelect
// and Recommended share a title key, so their common title reads back as AutoSelect.
constexpr CaseTexts texts[] = {
    {"AutoSelect", "general.recommendedlocation.title"},
    {"Recommended", "general.recommendedlocation.title"},
    {"LastConnected", "general.recentlyconnectedlocation.title"},
    {"Location", "general.specificlocation.title"},
};

}  // namespace

std::optional<AutoConnectVia> AutoConnectVia::fromRawValue(std::string_view rawValue) {
    for (Case c : allCases)
        if (texts[c].rawValue == rawValue) return AutoConnectVia(c);
    return std::nullopt;
}

AutoConnectVia AutoConnectVia::fromLocalizedTitle(std::string_view title) {
    for (Case c : allCases)
        if (AutoConnectVia(c).localizedTitle() == title) return AutoConnectVia(c);
    return AutoSelect;
}

const std::vector<std::string>& AutoConnectVia::allLocalizedTitles() {
    // Initialized once even when threads race to the first call; the returned reference stays
    // valid until static destruction.
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> out;
        for (Case c : allCases) out.push_back(AutoConnectVia(c).localizedTitle());
        return out;
    }();
    return titles;
}

std::string_view AutoConnectVia::rawValue() const { return texts[case_].rawValue; }
std::string_view AutoConnectVia::titleKey() const { return texts[case_].titleKey; }

std::string AutoConnectVia::localizedTitle() const {
    return foundation::Bundle::main().localizedString(titleKey());
}

}  // namespace korvex
