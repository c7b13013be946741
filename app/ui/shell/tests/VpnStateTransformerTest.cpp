/*
 * Feeds variants to the transformers that turn connection states and servers into texts and
 * images, then checks that building the model registers the transformers by name. They differ in
 * the type they accept: the state text and image take an integer, the button title takes the enum
 * value, and the server name takes a shared server pointer. Other input gives the disconnected
 * look in the first two and an invalid variant in the rest. The image directory and the
 * transformer registry are shared by the whole process, so the tests reset them around their own
 * use.
 */
#include "ShellFixture.h"

#include "appkit/Image.h"
#include "appkit/ValueTransformer.h"
#include "engine/KelvoConnectionState.h"
#include "foundation/AppPreferences.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"
#include "foundation/User.h"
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
#include "shell/InitialModel.h"
#include "shell/VpnStateValueTransformers.h"

#include <QImage>
#include <QPixmap>

#include <memory>
#include <optional>
#include <vector>

namespace korvex::test {
namespace {

using State = KelvoConnectionState;

// The variant keeps the enum's own type and does not become an int, which is the difference the
// tables below rely on.
QVariant state(State s) { return QVariant::fromValue(s); }
QVariant server(std::string name, ServerType type, std::string code) {
    return QVariant::fromValue(std::make_shared<Server>("id", std::move(name), type, std::move(code)));
}

class VpnStateTransformerTest : public ShellFixture {
protected:
    // One test points the image directory elsewhere, so it is reset both before and after each
    // test to keep the order of tests from mattering.
    VpnStateTransformerTest() { appkit::Image::setDirectory({}); }
    ~VpnStateTransformerTest() override { appkit::Image::setDirectory({}); }
    // Anything but a pixmap becomes a null image, which then fails against the expected one, known
    // to be non-null.
    static QImage image(const QVariant& v) {
        return v.metaType() == QMetaType::fromType<QPixmap>() ? v.value<QPixmap>().toImage() : QImage();
    }
};

TEST_F(VpnStateTransformerTest, TextAndImageByRawState) {
    struct Case {
        const char* name;
        QVariant input;
        const char* text;
        const char* image;
    };
    // States 1, 2 and 4 share the connecting image, but 4 has its own text. State 6 still counts
    // as connected and also shows that a wider integer is accepted. The text "0" and the real 0.0
    // would read as connected if they were converted, so getting "Disconnected" proves that they
    // are not.
    const Case cases[] = {
        {"connected", 0, "Connected", "Connected"},
        {"connecting", 1, "Connecting...", "Connecting"},
        {"redialing", 2, "Connecting...", "Connecting"},
        {"disconnected", 3, "Disconnected", "Disconnected"},
        {"disconnecting", 4, "Disconnecting...", "Connecting"},
        {"unable to connect", 5, "Disconnected", "Disconnected"},
        {"unable to browse", qlonglong(6), "Connected", "Connected"},
        {"no such state", 7, "Disconnected", "Disconnected"},
        {"negative", -1, "Disconnected", "Disconnected"},
        {"a text of digits", QStringLiteral("0"), "Disconnected", "Disconnected"},
        {"a real number", 0.0, "Disconnected", "Disconnected"},
        {"the state value itself", state(State::Connected), "Disconnected", "Disconnected"},
        {"absent", QVariant(), "Disconnected", "Disconnected"},
    };
    VpnStateTextTransformer text;
    VpnStateImageTransformer images;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text.transformedValue(c.input).toString(), c.text);
        const QImage expected = appkit::Image::named(c.image).toImage();
        // Without this, an image that cannot be found would be null on both sides and the
        // comparison would pass.
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(image(images.transformedValue(c.input)), expected);
    }
    // The three images differ, so the table above tells them apart.
    const QImage connected = appkit::Image::named("Connected").toImage();
    const QImage connecting = appkit::Image::named("Connecting").toImage();
    const QImage disconnected = appkit::Image::named("Disconnected").toImage();
    EXPECT_NE(connected, connecting);
    EXPECT_NE(connecting, disconnected);
    EXPECT_NE(connected, disconnected);

    // The fixture's directory does not hold this image, and the result must then be an invalid
    // variant, not an empty pixmap.
    appkit::Image::setDirectory(dir_);
    EXPECT_FALSE(images.transformedValue(0).isValid()) << "a missing image is none";
}

TEST_F(VpnStateTransformerTest, ButtonTitleTakesOnlyTheStateValue) {
    struct Case {
        const char* name;
        QVariant input;
        std::optional<QString> title;
    };
    // The title names what a click would do, so states still being set up or in trouble offer
    // "Disconnect", while disconnecting already offers "Connect". The plain number 3 is refused
    // here, although the text transformer accepts it.
    const Case cases[] = {
        {"connected", state(State::Connected), "Disconnect"},
        {"connecting", state(State::Connecting), "Disconnect"},
        {"redialing", state(State::Redialing), "Disconnect"},
        {"disconnected", state(State::Disconnected), "Connect"},
        {"disconnecting", state(State::Disconnecting), "Connect"},
        {"unable to connect", state(State::UnableToConnect), "Disconnect"},
        {"unable to browse", state(State::UnableToBrowse), "Disconnect"},
        {"out of range", state(static_cast<State>(9)), std::nullopt},
        {"the number 3", 3, std::nullopt},
        {"a text", QStringLiteral("Disconnected"), std::nullopt},
        {"absent", QVariant(), std::nullopt},
    };
    VpnStateButtonTitleTransformer transformer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant out = transformer.transformedValue(c.input);
        // No title means an invalid variant; an empty string would not do.
        if (!c.title) {
            EXPECT_FALSE(out.isValid());
            continue;
        }
        EXPECT_EQ(out.toString(), *c.title);
    }
}

TEST_F(VpnStateTransformerTest, ConnectingServerName) {
    struct Case {
        const char* name;
        QVariant input;
        std::optional<QString> text;
    };
    // Only a city gets its country code added: "Berlin" with "DE" becomes "Berlin, DE", while a
    // dedicated IP with the same code stays "Frankfurt". The null server has the right type but
    // nothing to name, so it must be treated like a wrong type.
    const Case cases[] = {
        {"city", server("Berlin", ServerType::City, "DE"), "Berlin, DE"},
        {"country", server("Germany", ServerType::Country, "DE"), "Germany"},
        {"fastest", server("Fastest server", ServerType::FastestServer, "US"), "Fastest server"},
        {"dedicated ip", server("Frankfurt", ServerType::DedicatedIp, "DE"), "Frankfurt"},
        {"null server", QVariant::fromValue(std::shared_ptr<Server>()), std::nullopt},
        {"a text", QStringLiteral("Berlin"), std::nullopt},
        {"absent", QVariant(), std::nullopt},
    };
    ConnectingServerNameValueTransformer transformer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant out = transformer.transformedValue(c.input);
        if (!c.text) {
            EXPECT_FALSE(out.isValid());
            continue;
        }
        EXPECT_EQ(out.toString(), *c.text);
    }
}

// The cast checks the class behind the name as well, so a transformer registered under another
// one's name fails, just as a missing one does.
template <class T>
bool registeredAs(const char* name) {
    const auto transformer = appkit::ValueTransformer::named(name);
    return transformer && dynamic_cast<const T*>(transformer.get()) != nullptr;
}

TEST_F(VpnStateTransformerTest, TheModelRegistersEveryTransformerUnderItsClassName) {
    // Empties the registry first, since entries left by a model built earlier in this process
    // would satisfy the checks. Constructing the model is then all it takes to fill it.
    appkit::ValueTransformer::removeAll();
    InitialModel model(AppPreferences::makeStandard(), User::makeStandard(), PreservedPreferences::makeStandard(), {});
    EXPECT_TRUE(registeredAs<VpnStateImageTransformer>("VpnStateImageTransformer"));
    EXPECT_TRUE(registeredAs<VpnStateTextTransformer>("VpnStateTextTransformer"));
    EXPECT_TRUE(registeredAs<VpnStateButtonTitleTransformer>("VpnStateButtonTitleTransformer"));
    EXPECT_TRUE(registeredAs<PingLabelValueTransformer>("PingLabelValueTransformer"));
    EXPECT_TRUE(registeredAs<FavoriteImageValueTransformer>("FavoriteImageValueTransformer"));
    EXPECT_TRUE(registeredAs<FlagIdImageValueTransformer>("FlagIdImageValueTransformer"));
    EXPECT_TRUE(registeredAs<ServerNameValueTransformer>("ServerNameValueTransformer"));
    EXPECT_TRUE(registeredAs<SupportButtonEnableValueTransformer>("SupportButtonEnableValueTransformer"));
    EXPECT_TRUE(registeredAs<AddonDateTransformer>("AddonDateTransformer"));
    EXPECT_TRUE(registeredAs<TimeAgoValueTransformer>("TimeAgoValueTransformer"));
    EXPECT_TRUE(registeredAs<NotificationIconTransformer>("NotificationIconTransformer"));
    EXPECT_TRUE(registeredAs<ConnectingServerNameValueTransformer>("ConnectingServerNameValueTransformer"));
    EXPECT_TRUE(registeredAs<NotificationEmptyTransformer>("NotificationEmptyTransformer"));
    EXPECT_TRUE(registeredAs<NotificationNonEmptyTransformer>("NotificationNonEmptyTransformer"));
    EXPECT_TRUE(registeredAs<NotificationCloseable>("NotificationCloseable"));
    EXPECT_TRUE(registeredAs<NotificationCtaHidden>("NotificationCtaHidden"));
    EXPECT_TRUE(registeredAs<CountriesEmptyValueTransformer>("CountriesEmptyValueTransformer"));
    EXPECT_TRUE(registeredAs<CountriesNotEmptyValueTransformer>("CountriesNotEmptyValueTransformer"));
    // Through the registry, as a binding reaches it.
    EXPECT_EQ(appkit::ValueTransformer::named("VpnStateTextTransformer")->transformedValue(4).toString(),
              "Disconnecting...");
}

}  // namespace
}  // namespace korvex::test
