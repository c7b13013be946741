// The allow-lists of the push actions: which texts count as one allowed link, which as
// a member-area path, which as a desktop-file id, and what the shipped configuration allows.

#include "notifications/DesktopApplication.h"
#include "notifications/PushActionAllowList.h"

#include "foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(PushActionAllowListTest, OnlyAWholeLinkToAnAllowedHostOpens) {
    PushActionAllowList list;
    list.hosts = {"www.korvexvpn.com", "apps.korvexvpn.com"};
    const std::pair<const char*, bool> cases[] = {
        {"https://www.korvexvpn.com/blog/", true},
        {"http://apps.korvexvpn.com/applinks/home?x=1#top", true},
        {"HTTPS://WWW.KORVEXVPN.COM/", true},
        {"see https://www.korvexvpn.com/blog/", false},
        {"https://www.korvexvpn.com/blog/ now", false},
        {"https://www.korvexvpn.com/a b", false},
        {"https://www.korvexvpn.com.evil.example/", false},
        {"https://evil.example/", false},
        {"https://www.korvexvpn.com@evil.example/", false},
        {"https://user@www.korvexvpn.com/", false},
        {"ftp://www.korvexvpn.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:support@korvexvpn.com", false},
        {"//www.korvexvpn.com/", false},
        {"www.korvexvpn.com", false},
        {"", false},
    };
    for (const auto& [text, allowed] : cases)
        EXPECT_EQ(list.allowsLink(QString::fromUtf8(text)), allowed) << text;
}

TEST(PushActionAllowListTest, MemberAreaPathsStayInsideTheMemberArea) {
    // These are C++ literals: "/\\evil.example" is a slash and one backslash, and "/tab\there"
    // holds a real tab character followed by "here". A path needs no leading slash, as "tickets"
    // shows, but an empty one is refused because an empty QUrl is not valid.
    const std::pair<const char*, bool> cases[] = {
        {"/applinks/addons", true},
        {"tickets", true},
        {"billing/invoices?id=3", true},
        {"", false},
        {"https://evil.example/", false},
        {"//evil.example/path", false},
        {"/\\evil.example", false},
        {"\\\\evil.example", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"/a b", false},
        {"/tab\there", false},
    };
    for (const auto& [path, allowed] : cases)
        EXPECT_EQ(PushActionAllowList::isRelativePath(QString::fromUtf8(path)), allowed) << path;
}

TEST(PushActionAllowListTest, ApplicationsOnlyByAPlainIdOnTheList) {
    PushActionAllowList list;
    list.applicationIds = {"org.example.Viewer.desktop"};
    EXPECT_TRUE(list.allowsApplication("org.example.Viewer.desktop"));
    // ".desktop" is exactly 8 characters and fails the length check, as no name stands before the
    // suffix.
    const char* refused[] = {"org.example.Other.desktop",
                             "org.example.Viewer",
                             "../org.example.Viewer.desktop",
                             "/usr/share/applications/org.example.Viewer.desktop",
                             ".desktop",
                             ".hidden.desktop",
                             "a b.desktop",
                             ""};
    for (const char* id : refused)
        EXPECT_FALSE(list.allowsApplication(QString::fromUtf8(id))) << id;
    // The ids refused above are also absent from the list, so membership alone would turn them
    // away. Calling the shape check directly proves that a folder in the id is enough to refuse
    // it.
    EXPECT_FALSE(PushActionAllowList::isDesktopFileId("sub/org.example.Viewer.desktop"));
}

TEST(PushActionAllowListTest, TheShippedConfigurationAllowsItsHostsAndNoApplication) {
    foundation::Bundle::setMain(std::make_shared<foundation::Bundle>(KORVEX_RESOURCES_DIR));
    const auto list = PushActionAllowList::standard();
    // The list holds its own copies of the texts, so the bundle can be reset before the checks,
    // and a failing check leaves no bundle behind for other tests.
    foundation::Bundle::setMain(nullptr);
    EXPECT_TRUE(list.hosts.contains("apps.korvexvpn.com"));
    EXPECT_TRUE(list.hosts.contains("www.korvexvpn.com"));
    // A callback address is not a host, and the empty text would appear only if an unset host were
    // not skipped.
    EXPECT_FALSE(list.hosts.contains("korvexpartner://auth/callback"));
    EXPECT_FALSE(list.hosts.contains(""));
    EXPECT_TRUE(list.applicationIds.empty());
}

TEST(PushActionAllowListTest, ConfiguredApplicationsKeepOnlyPlainIds) {
    QTemporaryDir bundle;
    ASSERT_TRUE(bundle.isValid());
    // Of the four entries only the first survives: the second contains a slash, 7 is not text, and
    // "plain" lacks the ".desktop" ending.
    foundation::Dictionary info{
        {"Push Action Applications",
         foundation::Array{"org.example.Viewer.desktop", "../bin/sh.desktop", 7, "plain"}}};
    foundation::Bundle::setMain(
        std::make_shared<foundation::Bundle>(bundle.path().toStdString(), info));
    const auto list = PushActionAllowList::standard();
    foundation::Bundle::setMain(nullptr);
    EXPECT_EQ(list.applicationIds, (std::set<QString>{"org.example.Viewer.desktop"}));
}

// Gives the lookup three temporary data folders, "home", "first" and "second", through the XDG
// variables and restores the old values afterwards.
class DesktopApplicationTest : public ::testing::Test {
protected:
    DesktopApplicationTest() {
        savedHome_ = qgetenv("XDG_DATA_HOME");
        savedDirs_ = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", dir("home").toUtf8());
        // The relative entry in the middle should be dropped, and the absolute ones around it
        // should keep their order.
        qputenv("XDG_DATA_DIRS", (dir("first") + ":relative/share:" + dir("second")).toUtf8());
    }
    ~DesktopApplicationTest() override {
        qputenv("XDG_DATA_HOME", savedHome_);
        qputenv("XDG_DATA_DIRS", savedDirs_);
    }
    QString dir(const QString& name) const { return root_.path() + "/" + name; }
    // Returns the full path, so a test can compare it with what resolve() finds. EXPECT is used
    // because ASSERT works only in functions that return void.
    QString install(const QString& folder, const QString& id) {
        QDir().mkpath(dir(folder) + "/applications");
        const QString path = dir(folder) + "/applications/" + id;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true\n");
        return path;
    }
    QTemporaryDir root_;
    QByteArray savedHome_, savedDirs_;
};

TEST_F(DesktopApplicationTest, TheUsersFolderThenEachDataFolderFirstMatchWins) {
    EXPECT_EQ(DesktopApplication::dataDirectories(),
              (QStringList{dir("home"), dir("first"), dir("second")}));
    // The files are added from the lowest priority to the highest, so each new one has to take
    // over from the one found before it.
    const QString inSecond = install("second", "org.example.Viewer.desktop");
    EXPECT_EQ(DesktopApplication::resolve("org.example.Viewer.desktop"), inSecond);
    const QString inFirst = install("first", "org.example.Viewer.desktop");
    EXPECT_EQ(DesktopApplication::resolve("org.example.Viewer.desktop"), inFirst);
    const QString inHome = install("home", "org.example.Viewer.desktop");
    EXPECT_EQ(DesktopApplication::resolve("org.example.Viewer.desktop"), inHome);
    EXPECT_FALSE(DesktopApplication::resolve("org.example.Missing.desktop"));
    // A folder named like an id is no desktop file.
    QDir().mkpath(dir("home") + "/applications/org.example.Folder.desktop");
    EXPECT_FALSE(DesktopApplication::resolve("org.example.Folder.desktop"));
    // From the user's applications folder this path leads to the Viewer file installed above, so
    // it is refused for its form and not because the file is missing.
    EXPECT_FALSE(DesktopApplication::resolve("../applications/org.example.Viewer.desktop"));
}

}  // namespace
}  // namespace korvex
