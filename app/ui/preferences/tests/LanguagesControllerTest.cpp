/*
 * Checks the language picker, first on its own and then as a sheet opened from the General pane.
 * The fixture installs a small bundle with two localisations as the main bundle, so the list of
 * languages is known. Choosing a row only enables or disables the Change button; pressing it is
 * what leads to the stored code, the system language list, the tracked event and the offer to
 * relaunch.
 */
#include "PreferencesFixture.h"

#include "appkit/testing/SheetProbe.h"
#include "foundation/AppPreferences.h"
#include "foundation/Bundle.h"
#include "preferences/GeneralViewController.h"
#include "preferences/LanguagesController.h"

#include <QLocale>

#include <filesystem>
#include <fstream>

namespace korvex::test {
namespace {

// A bundle with the app's English table and a second, German one.
class LanguagesControllerTest : public PreferencesFixture {
protected:
    LanguagesControllerTest() {
        const auto bundle = home_.path() / "bundle";
        // Both folders get the English table. The languages are told apart by folder name, so the
        // German one needs no translation, and texts looked up after the change to "de" still read
        // in English.
        for (const char* lang : {"en", "de"}) {
            std::filesystem::create_directories(bundle / (std::string(lang) + ".lproj"));
            std::filesystem::copy_file(std::filesystem::path(KORVEX_RESOURCES_DIR) / "en.lproj" / "Localizable.strings",
                                       bundle / (std::string(lang) + ".lproj") / "Localizable.strings");
        }
        std::filesystem::copy_file(std::filesystem::path(KORVEX_RESOURCES_DIR) / "Info.plist", bundle / "Info.plist");
        foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(bundle));
    }
    static AppPreferences app() { return AppPreferences::makeStandard(); }
};

TEST_F(LanguagesControllerTest, ListsTheLocalisationsMarksTheCurrentAndEnablesChangeOnlyForAnother) {
    const auto list = LanguagesController::languages(foundation::Bundle::main(), "de");
    ASSERT_EQ(list.size(), 2u);
    // The order of the list is not assumed; with exactly two entries, whichever is not the first
    // has to be the other.
    const auto& german = list[0].code == "de" ? list[0] : list[1];
    const auto& english = list[0].code == "en" ? list[0] : list[1];
    EXPECT_EQ(german.name, "German - Deutsch");
    EXPECT_TRUE(german.selected);
    EXPECT_EQ(english.name, "English - English");
    EXPECT_FALSE(english.selected);
    // The comparison is exact: a region part marks nothing of a bare identifier.
    for (const auto& l : LanguagesController::languages(foundation::Bundle::main(), "de_DE")) EXPECT_FALSE(l.selected);

    app().setPreferredLanguageCode("de");
    LanguagesController controller;
    controller.view();
    ASSERT_TRUE(controller.languageList());
    const int germanRow = (*controller.languageList())[0].code == "de" ? 0 : 1;
    controller.tableView()->setCurrentRow(germanRow);
    EXPECT_FALSE(controller.changeButton()->isEnabled());
    // With two rows, 1 - germanRow is the English one: 0 becomes 1 and 1 becomes 0.
    controller.tableView()->setCurrentRow(1 - germanRow);
    EXPECT_TRUE(controller.changeButton()->isEnabled());
}

TEST_F(LanguagesControllerTest, ChangeStoresTheCodeAndThePaneWritesTheLanguageAndOffersTheRelaunch) {
    app().setPreferredLanguageCode("en");
    auto* pane = new GeneralViewController(GeneralModel(
        PreservedPreferences::makeStandard(), app(),
        EventTracker(recorder_, AppPreferences::makeStandard(), PreservedPreferences::makeStandard())));
    window_->setContentViewController(pane);
    runUntilIdle();

    // Cancel comes first on the same pane, so its checks run while nothing has been changed yet;
    // the second pass then makes the real change.
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change);
        pane->changeLanguageButton()->click();
        runUntilIdle();
        auto* sheet = window_->attachedSheet();
        ASSERT_NE(sheet, nullptr);
        auto* picker = qobject_cast<LanguagesController*>(sheet->contentViewController());
        ASSERT_NE(picker, nullptr);
        const int germanRow = (*picker->languageList())[0].code == "de" ? 0 : 1;
        // German differs from the current "en" in both passes, so in the first one only the Cancel
        // button keeps it from being stored.
        picker->tableView()->setCurrentRow(germanRow);
        (change ? picker->changeButton() : picker->cancelButton())->click();
        runUntilIdle();
        if (!change) {
            EXPECT_EQ(app().preferredLanguageCode(), "en");
            EXPECT_FALSE(defaults_->array("AppleLanguages"));
            EXPECT_TRUE(recorder_->tracked("app_change_language").empty());
            EXPECT_EQ(window_->attachedSheet(), nullptr);
            continue;
        }
        EXPECT_EQ(app().preferredLanguageCode(), "de");
        const auto languages = defaults_->array("AppleLanguages");
        ASSERT_TRUE(languages);
        ASSERT_EQ(languages->size(), 1u);
        EXPECT_EQ(*(*languages)[0].toText(), "de");
        // Exactly one event over both passes: the cancelled one must not have added any.
        ASSERT_EQ(recorder_->tracked("app_change_language").size(), 1u);
        const auto event = recorder_->tracked("app_change_language")[0].properties;
        // The event carries each language's name in that language itself, not its code, hence
        // "Deutsch" and not "German".
        EXPECT_EQ(*event.at("current_language").toText(), "English");
        EXPECT_EQ(*event.at("selected_language").toText(), "Deutsch");
        EXPECT_EQ(pane->selectedLanguageName(), QString("Deutsch"));
        // The picker has given way to a second sheet, the one that asks about the change.
        EXPECT_TRUE(sheetText().contains("Change language?")) << sheetText().toStdString();
    }
}

}  // namespace
}  // namespace korvex::test
