#include "kit/AddonDateTransformer.h"
#include "kit/CountriesEmptyValueTransformer.h"
#include "kit/CountriesNotEmptyValueTransformer.h"
#include "kit/FavoriteImageValueTransformer.h"
#include "kit/FlagIdImageValueTransformer.h"
#include "kit/PingLabelValueTransformer.h"

#include "appkit/Image.h"
#include "foundation/Server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPixmap>
#include <QStringList>

#include <memory>

namespace korvex {
namespace {

QVariant server(std::int64_t latency) {
    auto s = std::make_shared<Server>("1", "Frankfurt", ServerType::City, "DE");
    s->latency = latency;
    return QVariant::fromValue(s);
}

TEST(KitValueTransformerTest, PingLabel) {
    PingLabelValueTransformer transformer;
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
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    AddonDateTransformer transformer;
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
        EXPECT_EQ(out.metaType(), QMetaType::fromType<QString>()) << "never none";
        EXPECT_EQ(out.toString(), expected) << input.toString().toStdString();
    }
    QLocale::setDefault(saved);
}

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
        EXPECT_EQ(a.metaType(), QMetaType::fromType<bool>()) << c.name;
        EXPECT_EQ(a.toBool(), c.isEmpty) << c.name;
        EXPECT_EQ(b.toBool(), c.isNotEmpty) << c.name;
    }
}

class ImageTransformerTest : public ::testing::Test {
protected:
    ImageTransformerTest() { appkit::Image::setDirectory(KORVEX_RESOURCES_DIR "/images"); }
    ~ImageTransformerTest() override { appkit::Image::setDirectory({}); }
};

TEST_F(ImageTransformerTest, FlagByIdentifierInAnyCase) {
    FlagIdImageValueTransformer transformer;
    const QVariant upper = transformer.transformedValue(QStringLiteral("DE"));
    const QVariant lower = transformer.transformedValue(QStringLiteral("de"));
    ASSERT_EQ(upper.metaType(), QMetaType::fromType<QPixmap>());
    EXPECT_EQ(upper.value<QPixmap>().toImage(), lower.value<QPixmap>().toImage());
    EXPECT_NE(upper.value<QPixmap>().toImage(), transformer.transformedValue(QStringLiteral("fr")).value<QPixmap>().toImage());
    for (const QVariant& none : {QVariant(QStringLiteral("zz")), QVariant(QString()), QVariant(7), QVariant()}) {
        EXPECT_FALSE(transformer.transformedValue(none).isValid()) << none.toString().toStdString();
    }
}

TEST_F(ImageTransformerTest, EveryCountryOfTheInventoryHasAFlag) {
    QFile file(KORVEX_RESOURCES_DIR "/countries.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto countries = QJsonDocument::fromJson(file.readAll()).object().keys();
    ASSERT_GT(countries.size(), 50);
    FlagIdImageValueTransformer transformer;
    for (const auto& code : countries) {
        const auto flag = transformer.transformedValue(code).value<QPixmap>();
        EXPECT_FALSE(flag.isNull()) << code.toStdString();
        EXPECT_EQ(flag.width() * 2, flag.height() * 3) << code.toStdString();
    }
}

TEST_F(ImageTransformerTest, FavouriteImages) {
    FavoriteImageValueTransformer transformer;
    const auto image = [&](const QVariant& in) { return transformer.transformedValue(in).value<QPixmap>().toImage(); };
    const QImage filled = appkit::Image::named("LocationsFavoriteFilled").toImage();
    const QImage unfilled = appkit::Image::named("LocationsFavoriteUnfilled").toImage();
    ASSERT_FALSE(filled.isNull());
    ASSERT_NE(filled, unfilled);
    EXPECT_EQ(image(true), filled);
    EXPECT_EQ(image(false), unfilled);
    EXPECT_EQ(image(QVariant()), unfilled);
    EXPECT_EQ(image(QStringLiteral("true")), unfilled);

    appkit::Image::setDirectory("/nonexistent");
    appkit::Image::clearCache();
    EXPECT_FALSE(transformer.transformedValue(true).isValid());
    appkit::Image::clearCache();
}

}  // namespace
}  // namespace korvex
