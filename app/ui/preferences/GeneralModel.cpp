/*
 * Translates between stored settings and what the General page shows: appearance numbers to titles
 * and back, and a language code to that language's own name. Values out of range fall back to
 * index 2, and the tracking methods report choices without storing them.
 */
#include "preferences/GeneralModel.h"

#include "foundation/AnalyticsEvent.h"
#include "kit/Appearance.h"

#include <QApplication>
#include <QColor>
#include <QLocale>

#include <array>

namespace korvex {

GeneralModel::GeneralModel(PreservedPreferences preference, AppPreferences appPreferences, EventTracker eventTracker)
    : preference(std::move(preference)), appPreferences(std::move(appPreferences)), eventTracker(std::move(eventTracker)) {}

GeneralModel GeneralModel::makeDefault() {
    return GeneralModel(PreservedPreferences::makeStandard(), AppPreferences::makeStandard(), EventTracker::makeDefault());
}

// The position in appearanceTitles is the stored number, so reordering that list would change the
// meaning of saved settings. An unknown title gives 2.
std::int64_t GeneralModel::appearanceCase(const QString& title) {
    const auto& titles = AppPreferences::appearanceTitles();
    for (std::size_t i = 0; i < titles.size(); ++i)
        if (QString::fromStdString(titles[i]) == title) return static_cast<std::int64_t>(i);
    return 2;
}

QString GeneralModel::appearanceTitle(std::int64_t appearance) {
    const auto& titles = AppPreferences::appearanceTitles();
    // With three titles, -1 and 3 both become 2; the fallback needs the list to hold at least
    // three.
    const auto index = appearance >= 0 && appearance < static_cast<std::int64_t>(titles.size()) ? appearance : 2;
    return QString::fromStdString(titles[static_cast<std::size_t>(index)]);
}

void GeneralModel::setAppearance(const QString& title) { appPreferences.setAppearance(appearanceCase(title)); }

std::optional<QString> GeneralModel::languageName() const {
    const QString code = QString::fromStdString(appPreferences.preferredLanguageCode());
    const QLocale locale(code);
    // QLocale falls back to "C" for a code it does not know: no name then.
    if (locale.language() == QLocale::C) return std::nullopt;
    const QString name = nativeLanguageName(code);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

// "en" gives "English", while "en_US" names its country and goes through to Qt's "American
// English".
QString GeneralModel::nativeLanguageName(const QString& code) {
    const QLocale locale(code);
    const bool bare = !code.contains(u'_') && !code.contains(u'-');
    // Qt names a language after its locale's default country; only English carries that
    // country in the name ("American English").
    if (bare && locale.language() == QLocale::English) return QLocale::languageToString(QLocale::English);
    return locale.nativeLanguageName();
}

void GeneralModel::trackAppearance(std::int64_t appearance) const {
    // Fixed English names keep the reported theme independent of the titles shown; 0 is "system",
    // and anything outside 0 to 2 is sent as "dark".
    static constexpr std::array<const char*, 3> themes{"system", "light", "dark"};
    const auto index = appearance >= 0 && appearance <= 2 ? appearance : 2;
    eventTracker.track(AnalyticsEvent::SetTheme,
                       EventProperties{{"theme", std::string(themes[static_cast<std::size_t>(index)])}});
}

void GeneralModel::trackLanguageChange(const std::optional<QString>& current, const std::optional<QString>& selected) const {
    // A language without a known name is sent as an empty string, so both properties are present
    // in each event.
    eventTracker.track(AnalyticsEvent::ChangeLanguage,
                       EventProperties{{"current_language", current.value_or(QString()).toStdString()},
                                       {"selected_language", selected.value_or(QString()).toStdString()}});
}

}  // namespace korvex
