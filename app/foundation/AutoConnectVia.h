#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Where auto-connect goes; stored as its raw text.
class AutoConnectVia final {
public:
    enum Case { AutoSelect, Recommended, LastConnected, Location };

    constexpr AutoConnectVia(Case c) : case_(c) {}

    static constexpr std::array<Case, 4> allCases{AutoSelect, Recommended, LastConnected, Location};

    static std::optional<AutoConnectVia> fromRawValue(std::string_view rawValue);
    // The first case, in order, whose title is the text; AutoSelect when none is.
    static AutoConnectVia fromLocalizedTitle(std::string_view title);
    // The four titles in case order, taken once from the main bundle's table in
    // force at first use (a language change relaunches the app).
    static const std::vector<std::string>& allLocalizedTitles();

    std::string_view rawValue() const;
    std::string_view titleKey() const;
    std::string localizedTitle() const;

    constexpr operator Case() const { return case_; }

private:
    Case case_;
};

}  // namespace korvex
