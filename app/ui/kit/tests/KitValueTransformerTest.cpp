/*
 * Feeds the value transformers table after table of inputs and compares the displayed text, image
 * or flag. Beside ordinary values, the tables hold wrong types, null pointers and absent values,
 * because each transformer has its own answer for those: a placeholder, an empty text, false, a
 * fallback image or an invalid variant. Image directory, main bundle and default locale are
 * process-wide, so the tests that change them put them back or reset them. Images are also cached,
 * so the cache is cleared wherever files disappear during a test.
 */
#include "kit/AddonDateTransformer.h"
#include "kit/CountriesEmptyValueTransformer.h"
#include "kit/CountriesNotEmptyValueTransformer.h"
#include "kit/FavoriteImageValueTransformer.h"
#include "kit/FlagIdImageValueTransformer.h"
#include "kit/NotificationValueTransformers.h"
#include "kit/PingLabelValueTransformer.h"
#include "kit/ServerNameValueTransformer.h"
#include "kit/SupportButtonEnableValueTransformer.h"
#include "kit/TimeAgoValueTransformer.h"

#include "appkit/Image.h"
#include "foundation/AppNotification.h"
#include "foundation/Bundle.h"
#include "foundation/Server.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace korvex {
namespace {

// Wraps the server in a shared pointer, the form in which the transformer expects to find it
// inside a variant.
QVariant server(std::int64_t latency) {
    auto s = std::make_shared<Server>("1", "Frankfurt", ServerType::City, "DE");
    s->latency = latency;
    return QVariant::fromValue(s);
}

TEST(KitValueTransformerTest, PingLabel) {
    PingLabelValueTransformer transformer;
    // Only a positive latency is shown, so 45 becomes "45ms" while 0 and the not-measured marker
    // both give dashes. A variant holding a null server pointer is a case of its own, since the
    // variant itself is valid. A bare 45 gives dashes too, because the number has to come from a
    // server.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {server(45), "45ms"},
        {server(1), "1ms"},
        {server(0), "-----"},
        {server(Server::LatencyNotMeasured), "-----"},
        {QVariant::fromValue(std::shared_ptr<Server>()), "-----"},
        {QVariant(45), "-----"},
        {QVariant(), "-----"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(transformer.transformedValue(input).toString(), expected) << input.typeName();
    }
}

TEST(KitValueTransformerTest, AddonDate) {
    // A default-constructed locale copies the current default, which is put back at the end. The
    // test needs a fixed one because the month name follows the locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    AddonDateTransformer transformer;
    // "2026-03-07" becomes "07 Mar, 2026". The rejected inputs cover a day that does not exist,
    // another date layout, an empty text and a number whose digits merely resemble a date.
    const std::vector<std::pair<QVariant, QString>> cases = {
        {QStringLiteral("2026-03-07"), "07 Mar, 2026"},
        {QStringLiteral("2025-12-31"), "31 Dec, 2025"},
        {QStringLiteral("2026-02-30"), ""},
        {QStringLiteral("07/03/2026"), ""},
        {QStringLiteral(""), ""},
        {QVariant(20260307), ""},
        {QVariant(), ""},
    };
    for (const auto& [input, expected] : cases) {
        const QVariant out = transformer.transformedValue(input);
        // Checks the type as well as the text, because an invalid variant would also read as an
        // empty string and pass the comparison below.
        EXPECT_EQ(out.metaType(), QMetaType::fromType<QString>()) << "never none";
        EXPECT_EQ(out.toString(), expected) << input.toString().toStdString();
    }
    QLocale::setDefault(saved);
}

// The two transformers are opposites only for lists. For absent values, texts and numbers both
// answer false, so neither can be replaced by negating the other.
TEST(KitValueTransformerTest, CountriesEmptiness) {
    CountriesEmptyValueTransformer empty;
    CountriesNotEmptyValueTransformer notEmpty;
    struct Case {
        const char* name;
        QVariant input;
        bool isEmpty;
        bool isNotEmpty;
    };
    const std::vector<Case> cases = {
        {"one element", QVariantList{QStringLiteral("DE")}, false, true},
        {"string list", QStringList{QStringLiteral("DE"), QStringLiteral("FR")}, false, true},
        {"empty", QVariantList{}, true, false},
        {"empty string list", QStringList{}, true, false},
        {"absent", QVariant(), false, false},
        {"a text", QStringLiteral("DE"), false, false},
        {"an empty text", QString(), false, false},
        {"a number", QVariant(3), false, false},
    };
    for (const auto& c : cases) {
        const QVariant a = empty.transformedValue(c.input);
        const QVariant b = notEmpty.transformedValue(c.input);
        // Reading an invalid variant as a boolean gives false too, so the type check proves that a
        // real boolean came back.
        EXPECT_EQ(a.metaType(), QMetaType::fromType<bool>()) << c.name;
        EXPECT_EQ(a.toBool(), c.isEmpty) << c.name;
        EXPECT_EQ(b.toBool(), c.isNotEmpty) << c.name;
    }
}

class ImageTransformerTest : public ::testing::Test {
protected:
    // The image directory is shared by the whole process, so it is set for each test and reset
    // afterwards.
    ImageTransformerTest() { appkit::Image::setDirectory(KORVEX_RESOURCES_DIR "/images"); }
    ~ImageTransformerTest() override { appkit::Image::setDirectory({}); }
};

TEST_F(ImageTransformerTest, FlagByIdentifierInAnyCase) {
    FlagIdImageValueTransformer transformer;
    const QVariant upper = transformer.transformedValue(QStringLiteral("DE"));
    const QVariant lower = transformer.transformedValue(QStringLiteral("de"));
    ASSERT_EQ(upper.metaType(), QMetaType::fromType<QPixmap>());
    // Compares pixels, which holds even if the two spellings produce separate pixmaps. The French
    // flag below shows that the match is not simply one image returned for every code.
    EXPECT_EQ(upper.value<QPixmap>().toImage(), lower.value<QPixmap>().toImage());
    EXPECT_NE(upper.value<QPixmap>().toImage(), transformer.transformedValue(QStringLiteral("fr")).value<QPixmap>().toImage());
    // An unknown code, an empty text, a number and an absent value all give an invalid variant,
    // not an empty pixmap.
    for (const QVariant& none : {QVariant(QStringLiteral("zz")), QVariant(QString()), QVariant(7), QVariant()}) {
        EXPECT_FALSE(transformer.transformedValue(none).isValid()) << none.toString().toStdString();
    }
}

TEST_F(ImageTransformerTest, EveryCountryOfTheInventoryHasAFlag) {
    QFile file(KORVEX_RESOURCES_DIR "/countries.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto countries = QJsonDocument::fromJson(file.readAll()).object().keys();
    // A file that failed to parse would yield no keys, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(countries.size(), 50);
    FlagIdImageValueTransformer transformer;
    for (const auto& code : countries) {
        const auto flag = transformer.transformedValue(code).value<QPixmap>();
        // Needed beside the ratio check, because a null pixmap measures 0 by 0 and would satisfy
        // it.
        EXPECT_FALSE(flag.isNull()) << code.toStdString();
        // Requires a 3:2 shape in whole numbers: a flag of 30 by 20 gives 60 on both sides.
        EXPECT_EQ(flag.width() * 2, flag.height() * 3) << code.toStdString();
    }
}

TEST_F(ImageTransformerTest, FavouriteImages) {
    FavoriteImageValueTransformer transformer;
    const auto image = [&](const QVariant& in) { return transformer.transformedValue(in).value<QPixmap>().toImage(); };
    const QImage filled = appkit::Image::named("LocationsFavoriteFilled").toImage();
    const QImage unfilled = appkit::Image::named("LocationsFavoriteUnfilled").toImage();
    // Confirms that the reference images loaded and differ; otherwise the comparisons below could
    // succeed on two empty images.
    ASSERT_FALSE(filled.isNull());
    ASSERT_NE(filled, unfilled);
    EXPECT_EQ(image(true), filled);
    EXPECT_EQ(image(false), unfilled);
    EXPECT_EQ(image(QVariant()), unfilled);
    // Only a real boolean counts. The text "true" would convert to true in a variant, yet it has
    // to give the unfilled image.
    EXPECT_EQ(image(QStringLiteral("true")), unfilled);

    appkit::Image::setDirectory("/nonexistent");
    // Both images were loaded above, so without clearing the cache the lookup could still succeed
    // from memory. The second clearing keeps results obtained with the missing folder away from
    // later tests.
    appkit::Image::clearCache();
    EXPECT_FALSE(transformer.transformedValue(true).isValid());
    appkit::Image::clearCache();
}

QVariant anyServer(std::string name, ServerType type, std::string code, std::string ip = {}) {
    auto s = std::make_shared<Server>("1", std::move(name), type, std::move(code));
    s->ip = std::move(ip);
    return QVariant::fromValue(s);
}

TEST(KitValueTransformerTest, ServerName) {
    ServerNameValueTransformer transformer;
    // Only a city gets its country code appended, as in "Paris, FR". A dedicated address shows its
    // IP in place of the host name, and the remaining kinds show the bare name. Expected values
    // are variants so that "no result" can be told apart from an empty text.
    const std::vector<std::pair<QVariant, QVariant>> cases = {
        {anyServer("Paris", ServerType::City, "FR"), QStringLiteral("Paris, FR")},
        {anyServer("France", ServerType::Country, "FR"), QStringLiteral("France")},
        {anyServer("Fastest", ServerType::FastestServer, "US"), QStringLiteral("Fastest")},
        {anyServer("Shortcut", ServerType::Shortcut, "US"), QStringLiteral("Shortcut")},
        {anyServer("de1.host", ServerType::DedicatedIp, "DE", "203.0.113.7"), QStringLiteral("203.0.113.7")},
        {QVariant::fromValue(std::shared_ptr<Server>()), QVariant()},
        {QStringLiteral("Paris"), QVariant()},
        {QVariant(), QVariant()},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(transformer.transformedValue(input), expected) << expected.toString().toStdString();
    }
}

TEST(KitValueTransformerTest, SupportButtonEnabledForAnyNonBlankText) {
    SupportButtonEnableValueTransformer transformer;
    // Whitespace around a character does not matter, but whitespace alone counts as blank. The
    // number 7 is refused although a variant could convert it to text.
    const std::vector<std::pair<QVariant, bool>> cases = {
        {QStringLiteral("help"), true},
        {QStringLiteral("  \n x \t"), true},
        {QStringLiteral(" \n\t "), false},
        {QString(), false},
        {QVariant(7), false},
        {QVariant(), false},
    };
    for (const auto& [input, enabled] : cases) {
        const QVariant out = transformer.transformedValue(input);
        EXPECT_EQ(out.metaType(), QMetaType::fromType<bool>());
        EXPECT_EQ(out.toBool(), enabled) << input.toString().toStdString();
    }
}

// The first two flags are meant for hiding, so they read backwards: "empty" is true when there are
// rows and "nonEmpty" is true when there are none. A list of another element type gives false for
// both.
TEST(KitValueTransformerTest, NotificationFlagsAnswerTrueForHiding) {
    NotificationEmptyTransformer empty;
    NotificationNonEmptyTransformer nonEmpty;
    NotificationCloseable closeable;
    NotificationCtaHidden ctaHidden;
    struct Case {
        const char* name;
        QVariant input;
        bool empty, nonEmpty, closeable, ctaHidden;
    };
    // The last two columns look at the notification type. Closeable is true for the exact text
    // "persistant" and for anything that is not text, so correcting that spelling or its case
    // would change the result. The call to action is hidden for an empty text or a value that is
    // not text, and shown for any other text.
    const Case cases[] = {
        {"rows", QVariant::fromValue(std::vector<AppNotification>(2)), true, false, true, true},
        {"no rows", QVariant::fromValue(std::vector<AppNotification>()), false, true, true, true},
        {"rows as a Qt list", QVariant::fromValue(QList<AppNotification>{AppNotification{}}), true, false, true, true},
        {"another list", QVariantList{1}, false, false, true, true},
        {"persistent type", QStringLiteral("persistant"), false, false, true, false},
        {"other spelling", QStringLiteral("persistent"), false, false, false, false},
        {"case differs", QStringLiteral("Persistant"), false, false, false, false},
        {"empty text", QString(), false, false, false, true},
        {"absent", QVariant(), false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(empty.transformedValue(c.input).toBool(), c.empty);
        EXPECT_EQ(nonEmpty.transformedValue(c.input).toBool(), c.nonEmpty);
        EXPECT_EQ(closeable.transformedValue(c.input).toBool(), c.closeable);
        EXPECT_EQ(ctaHidden.transformedValue(c.input).toBool(), c.ctaHidden);
    }
}

class BundleTransformerTest : public ::testing::Test {
protected:
    // The member holding the previous locale is initialised before this body runs, so it captures
    // the old default before it is replaced.
    BundleTransformerTest() {
        foundation::Bundle::setMain(
            std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR, std::vector<std::string>{"en"}));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    ~BundleTransformerTest() override {
        QLocale::setDefault(saved_);
        foundation::Bundle::setMain(nullptr);
        // A test here may point the image directory at a temporary folder that is gone by the time
        // this runs, so the setting must not outlive the fixture.
        appkit::Image::setDirectory({});
    }
    const QLocale saved_;
};

TEST_F(BundleTransformerTest, TimeAgoNamesTodayAndYesterdayAndDatesOtherwise) {
    const QDate today(2026, 6, 15);
    // The current day is injected, so the result does not depend on when the test runs, even
    // around midnight.
    TimeAgoValueTransformer transformer([today] { return today; });
    const QDateTime now(today, QTime(9, 30));
    const QDate old(2025, 3, 7);
    // The date type counts seconds, while Qt gives milliseconds since the epoch. Dividing by
    // 1000.0 keeps the fraction.
    const auto seconds = [](const QDateTime& t) { return foundation::Date{t.toMSecsSinceEpoch() / 1000.0}; };
    // Each accepted form of date is tried: a Qt date and time, a plain date and the foundation
    // date. A date written as text and an invalid date and time give no result. Older dates are
    // compared with the locale's own long format, so changes in locale data do not break the test.
    const std::vector<std::pair<QVariant, QVariant>> cases = {
        {now, QStringLiteral("Today")},
        {now.addDays(-1), QStringLiteral("Yesterday")},
        {QVariant::fromValue(seconds(now)), QStringLiteral("Today")},
        {old, QLocale().toString(old, QLocale::LongFormat)},
        {QDateTime(old, QTime(12, 0)), QLocale().toString(old, QLocale::LongFormat)},
        {QVariant::fromValue(seconds(QDateTime(old, QTime(12, 0)))), QLocale().toString(old, QLocale::LongFormat)},
        {QStringLiteral("2025-03-07"), QVariant()},
        {QDateTime(), QVariant()},
        {QVariant(), QVariant()},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(transformer.transformedValue(input), expected) << expected.toString().toStdString();
    }
    // Guards the expectation itself: an empty or shortened locale text would otherwise match on
    // both sides without notice.
    EXPECT_TRUE(QLocale().toString(old, QLocale::LongFormat).contains("2025"));
}

TEST_F(BundleTransformerTest, NotificationIconByCategoryWithTheDefaultAsFallback) {
    QTemporaryDir images;
    ASSERT_TRUE(images.isValid());
    // Writes a small square in one solid colour, so comparing pixels is enough to tell which file
    // an image came from. A failed assertion inside the lambda leaves only the lambda, not the
    // whole test.
    const auto svg = [&](const QString& name, const char* colour) {
        QFile file(images.filePath(name + ".svg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                                  "<rect width=\"4\" height=\"4\" fill=\"%1\"/></svg>")
                       .arg(colour)
                       .toUtf8());
    };
    svg("NotificationBilling", "#ff0000");
    svg("NotificationOnBoarding", "#00ff00");
    svg("NotificationDefault", "#0000ff");
    appkit::Image::setDirectory(images.path().toStdString());
    NotificationIconTransformer transformer;
    const auto image = [&](const QVariant& in) { return transformer.transformedValue(in).value<QPixmap>().toImage(); };
    const QImage billing = appkit::Image::named("NotificationBilling").toImage();
    const QImage onBoarding = appkit::Image::named("NotificationOnBoarding").toImage();
    const QImage fallback = appkit::Image::named("NotificationDefault").toImage();
    // If both had failed to load they would be equal, and every fallback check below would lose
    // its meaning.
    ASSERT_NE(billing, fallback);
    EXPECT_EQ(image(QStringLiteral("billing")), billing);
    EXPECT_EQ(image(QStringLiteral("on_boarding")), onBoarding);
    EXPECT_EQ(image(QStringLiteral("accounts")), fallback) << "its own image is missing";
    // Category names are matched with exact case, so "Billing" is treated like an unknown category
    // and gets the default.
    EXPECT_EQ(image(QStringLiteral("Billing")), fallback);
    EXPECT_EQ(image(QStringLiteral("news")), fallback);
    EXPECT_EQ(image(QVariant(3)), fallback);
    EXPECT_EQ(image(QVariant()), fallback);

    // With the default file gone and the cache emptied, an unknown category has nothing left to
    // show and gives an invalid variant. Billing still works because its own file is read again
    // and does not need the fallback.
    QFile::remove(images.filePath("NotificationDefault.svg"));
    appkit::Image::clearCache();
    EXPECT_FALSE(transformer.transformedValue(QStringLiteral("news")).isValid());
    EXPECT_EQ(image(QStringLiteral("billing")), billing);
}

}  // namespace
}  // namespace korvex
