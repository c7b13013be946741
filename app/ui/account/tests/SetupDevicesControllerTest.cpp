// The set-up-devices page's guides and the rows of a decoded device list.

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QUrlQuery>

#include "AccountFixture.h"
#include "account/SetupDevicesController.h"
#include "account/SetupDevicesRow.h"
#include "api/DecodingError.h"
#include "foundation/AppPreferences.h"

namespace korvex::testing {
namespace {

// Encodes a 4 by 4 image of one colour as PNG in memory and returns it as base64 text, the form
// the device list carries its icons in. PNG is lossless, so the colour put in here can be compared
// exactly once the row has decoded it.
std::string pngBase64(QColor color) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

using SetupDevicesTest = AccountFixture;

TEST_F(SetupDevicesTest, EachGuideOpensItsKnowledgeBaseArticle) {
    SetupDevicesController page;
    show(page);
    // A size other than 400 by 600, so that the check at the end can tell whether showing the
    // window again really resized it.
    window_->setContentSize({700, 700});
    pump();
    const std::vector<std::pair<const char*, const char*>> guides{
        {"windowsButton", "/knowledgebase/1/Korvex-VPN-Windows-Client-Install.html"},
        {"iosButton", "/knowledgebase/4/Korvex-VPN-iOS-Client-Install.html"},
        {"androidButton", "/knowledgebase/18/Korvex-VPN-Android-Client-Install.html"},
        {"androidTVButton", "/knowledgebase/22/Korvex-VPN-TV-Install.html"},
        {"firestickTVButton", "/knowledgebase/22/Korvex-VPN-TV-Install.html"}};
    // The clicks follow the table's order because the opened addresses are matched to it by index
    // below. Two buttons share one article, so five lines are expected but four distinct paths.
    for (const auto& [name, rp] : guides) click(name);
    ASSERT_TRUE(waitFor([&] { return opened().split('\n', Qt::SkipEmptyParts).size() == 5; }));
    const auto lines = opened().split('\n', Qt::SkipEmptyParts);
    for (std::size_t i = 0; i < guides.size(); ++i) {
        const QUrl url(lines[static_cast<int>(i)]);
        EXPECT_EQ(url.path(), "/secure/index.php");
        // The article path travels inside a query value, where its slashes may be percent-encoded;
        // full decoding lets it be compared with the plain text of the table.
        EXPECT_EQ(QUrlQuery(url).queryItemValue("rp", QUrl::FullyDecoded), guides[i].second)
            << guides[i].first;
        EXPECT_TRUE(QUrlQuery(url).hasQueryItem("utm_source"));
    }
    // Each appearance gives the first window the app's size again.
    window_->hide();
    pump();
    window_->show();
    pump();
    EXPECT_EQ(appkit::Window::windows().front()->contentSize(), QSize(400, 600));
}

TEST_F(SetupDevicesTest, RowsFollowTheAppearanceAndOpenOnlyWholeWebLinks) {
    const auto dark = pngBase64(Qt::black);
    const auto light = pngBase64(Qt::white);
    const auto fixture = nlohmann::json{{"setup_devices",
                                         {{{"url", "https://korvexvpn.com/apps/linux"},
                                           {"title", "<b>Linux</b>"},
                                           {"dark_x2", dark},
                                           {"light_x2", light}}}}};
    const auto list = SetupDevicesModel::Devices::decode(fixture);
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.encode(), fixture);
    // Each round removes one key from a fresh copy, so a decode that throws can be put down to
    // that key alone.
    for (const char* key : {"url", "title", "dark_x2", "light_x2"}) {
        auto broken = fixture;
        broken["setup_devices"][0].erase(key);
        EXPECT_THROW(SetupDevicesModel::Devices::decode(broken), DecodingError) << key;
    }

    SetupDevicesRow row;
    row.setObjectValue(list.devices.front());
    row.show();
    pump();
    // Appearance 2 must pick the dark image, which is black here, and 1 the light one, which is
    // white.
    for (auto [appearance, color] :
         {std::pair{2, QColor(Qt::black)}, std::pair{1, QColor(Qt::white)}}) {
        AppPreferences::makeStandard().setAppearance(appearance);
        row.viewDidChangeEffectiveAppearance();
        ASSERT_TRUE(row.iconImage());
        EXPECT_EQ(row.iconImage()->toImage().pixelColor(1, 1), color) << appearance;
    }
    // The title holds markup on purpose: as plain text the label shows the tags as characters
    // instead of rendering them.
    EXPECT_EQ(row.findChild<QLabel*>("deviceName")->textFormat(), Qt::PlainText);

    struct Case {
        const char* url;
        bool opens;
    };
    // The first address contains a valid link inside other words, so a search for a link within
    // the text would wrongly pass it.
    for (const auto& c : {Case{"see https://korvexvpn.com/apps/linux now", false},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                          Case{"https://korvexvpn.com/apps/linux", true}}) {
        auto device = list.devices.front();
        device.urlString = c.url;
        row.setObjectValue(device);
        const auto before = opened();
        row.openURLClicked();
        if (c.opens) {
            // The browser appends its line while this reads: wait for the whole line.
            EXPECT_TRUE(waitFor([&] {
                // The question mark after the path shows that the row adds a query to the address
                // it opens.
                return opened().endsWith("\n") && opened().contains("https://korvexvpn.com/apps/linux?");
            })) << c.url;
        } else {
            EXPECT_EQ(openedSince(before), "") << c.url;
        }
    }
}

}  // namespace
}  // namespace korvex::testing
