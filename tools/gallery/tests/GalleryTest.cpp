/*
 * Runs the gallery program as a separate process, found through an environment variable, and
 * judges it by its exit code, its output and the size and pixels of the pictures it writes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// An exit code of -1 stands for a run that ended abnormally, which no expected code matches.
struct Run {
    int exitCode;
    QString output;
};

Run gallery(const QStringList& arguments) {
    QProcess process;
    // Merging stderr into stdout puts the program's error text into the assertion messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromLocal8Bit(std::getenv("KORVEX_GALLERY")), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

TEST(GalleryTest, ListsAndRendersTheKitScenes) {
    const auto list = gallery({"--list"});
    ASSERT_EQ(list.exitCode, 0) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains("alert-sheet"));
    EXPECT_TRUE(list.output.contains("controls"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sheetPng = dir.filePath("alert.png");
    const auto sheet = gallery({"alert-sheet", sheetPng});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.output.toStdString();
    // A file that is missing or unreadable gives a null image, which the size check then catches.
    const QImage withSheet(sheetPng);
    ASSERT_EQ(withSheet.size(), QSize(400, 600));
    // The sheet hangs from the top edge of the window, over its content.
    EXPECT_NE(withSheet.pixel(200, 40), withSheet.pixel(200, 560));

    const QString controlsPng = dir.filePath("controls.png");
    ASSERT_EQ(gallery({"controls", controlsPng}).exitCode, 0);
    EXPECT_EQ(QImage(controlsPng).size(), QSize(520, 520));
}

TEST(GalleryTest, UnknownSceneAndBadArgumentsFail) {
    QTemporaryDir dir;
    // The two failures have distinct codes: 2 for an unknown scene, 64 for no arguments.
    EXPECT_EQ(gallery({"no-such-scene", dir.filePath("x.png")}).exitCode, 2);
    EXPECT_EQ(gallery({}).exitCode, 64);
}

}  // namespace
