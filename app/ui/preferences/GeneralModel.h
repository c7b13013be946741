#pragma once

#include "foundation/AppPreferences.h"
#include "foundation/EventTracker.h"
#include "foundation/PreservedPreferences.h"

#include <QPalette>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace korvex {

// What the General pane keeps besides its controls: the stores it reads and writes, the
// appearance by title, the interface language's name and the pane's analytics.
class GeneralModel final {
public:
    GeneralModel(PreservedPreferences preference, AppPreferences appPreferences, EventTracker eventTracker);
    static GeneralModel makeDefault();

    PreservedPreferences preference;
    AppPreferences appPreferences;
    EventTracker eventTracker;

    // The case of a localised appearance title: system 0, light 1, dark 2; dark when none matches.
    static std::int64_t appearanceCase(const QString& title);
    static QString appearanceTitle(std::int64_t appearance);
    void setAppearance(const QString& title);
    // The interface language's name in its own language; none when the system has none.
    std::optional<QString> languageName() const;
    // The language's name in its own language; a bare code names the language, not a
    // country's variant of it ("en" is "English").
    static QString nativeLanguageName(const QString& code);
    void trackAppearance(std::int64_t appearance) const;
    void trackLanguageChange(const std::optional<QString>& current, const std::optional<QString>& selected) const;
};

}  // namespace korvex
