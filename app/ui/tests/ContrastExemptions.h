#pragma once

// The texts and images the whole-window contrast check leaves out on purpose, each with the
// screens it covers and why: texts dimmed to say they do not apply now, and texts whose colours
// the screen's design fixes. Every other text must stand 4.5:1 from what is drawn behind it,
// every icon 3:1.

#include "appkit/testing/LayoutCheck.h"

#include <vector>

namespace korvex::test {

inline const std::vector<appkit::testing::ContrastExemption>& contrastExemptions() {
    using E = appkit::testing::ContrastExemption;
    using R = QRegularExpression;
    static const std::vector<E> table{
        {R("^(page-Profile|account-profile)"), R("profileContent/(lblExpire|expiry|expiryReasonBox/expiryReason)$"),
         "the profile's expired status in the system red the design gives it"},
        {R("^(page-ReferFriend|account-refer)"), R("ReferFriend/errorMessage$"),
         "the account pages' system red (the profile's expired status colour), 4.48:1 on the page"},
        {R("^(page-Locations|locations-|dashboard-favorites)"), R("CustomTabView/QLabel$"),
         "the selected location tab's title, red 0.918 0.129 0.176 by the design"},
        {R("^(page-Locations|locations-|dashboard-favorites)"), R("(exploreHeader/refreshPing|countriesPanel/requestLocation)$"),
         "the locations browser's accent red, the selected tab's colour, on its fixed dark panel"},
        {R("^(page-Locations|locations-)"), R("countriesPanel/QLabel$"),
         "the search field's magnifier glyph, an icon in the design's search-hint colour"},
        {R("^signin-picker"), R("/Account/userStatus$"),
         "an account's status: expired in the red the design gives it, disabled dimmed to say it cannot be used"},
        {R("^signin-picker"), R("/Account/imageView$"),
         "a disabled account's dot, dimmed with its status to say the account cannot be used"},
        {R("^signin-picker"), R("/Account/userName$"),
         "the chosen row's name, white on the design's blue highlight; the other rows' names are measured by the "
         "picker's own test"},
    };
    return table;
}

}  // namespace korvex::test
