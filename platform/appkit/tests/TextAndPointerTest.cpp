/*
 * Covers the text, link, pointer, sharing and snapshot helpers with small direct tests that need
 * no shown window. Web addresses go to an opener that just records them, and pointer events are
 * sent straight to the view, so results can be read at once. Several tests check that given text
 * is not taken for more than text: not for a script link, a shell command or markup.
 */
#include "appkit/AttributedLabel.h"
#include "appkit/AttributedString.h"
#include "appkit/LinkDetector.h"
#include "appkit/SharingServicePicker.h"
#include "appkit/TrackingArea.h"
#include "appkit/ViewSnapshot.h"
#include "appkit/Workspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>
#include <QEnterEvent>
#include <QTextDocument>

namespace appkit {
namespace {

TEST(LinkDetectorTest, FindsLinksAndOnlyWholeTextLinksCount) {
    struct Case {
        QString text;
        std::optional<QString> whole;
        QString first;
    };
    const std::vector<Case> cases = {
        {"https://help.example.com/a?b=1", "https://help.example.com/a?b=1", "https://help.example.com/a?b=1"},
        {"see https://example.com/x.", std::nullopt, "https://example.com/x"},
        {"www.example.org", "http://www.example.org", "http://www.example.org"},
        {"no link here", std::nullopt, ""},
        {"javascript:alert(1)", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto whole = LinkDetector::wholeTextLink(c.text);
        EXPECT_EQ(whole ? std::optional(whole->toString()) : std::nullopt, c.whole) << c.text.toStdString();
        const auto first = LinkDetector::firstMatch(c.text);
        EXPECT_EQ(first ? first->url.toString() : QString(), c.first) << c.text.toStdString();
    }
    const auto m = LinkDetector::firstMatch("go to https://a.example.com now");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->location, 6);
    EXPECT_EQ(m->length, 21);
}

TEST(WorkspaceTest, OpensOnlyWebAddresses) {
    std::vector<QUrl> opened;
    // Takes the place of the real opener, so no browser starts. The workspace is shared by the
    // whole process, so the opener, which refers to a local list, must be taken out again before
    // the test ends.
    Workspace::shared().setURLOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(Workspace::shared().openURL(QUrl("https://example.com/help")));
    // QUrl lowers the scheme when it parses, so capitals make no difference.
    EXPECT_TRUE(Workspace::shared().openURL(QUrl("HTTP://example.com")));
    // The last address has a web scheme but no host, so checking the scheme alone would not be
    // enough.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "korvexvpn://x", "https://"}) {
        EXPECT_FALSE(Workspace::shared().openURL(QUrl(bad))) << bad;
    }
    EXPECT_EQ(opened.size(), 2u);
    Workspace::shared().setURLOpener({});

    // A bare program name is refused instead of being looked up on the PATH.
    EXPECT_FALSE(Workspace::shared().launchApplication("true", {}));
    EXPECT_FALSE(Workspace::shared().launchApplication("/nonexistent/program", {}));
    const QString marker = QDir::temp().filePath(QString("appkit-shell-%1").arg(::getpid()));
    // A shell would run the part after the semicolon and create the marker; echo started directly
    // just prints it.
    EXPECT_TRUE(Workspace::shared().launchApplication("/bin/echo", {"; touch " + marker}));
    // Gives the started process time to act before the marker's absence is judged.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(marker)) << "arguments never reach a shell";
}

TEST(AttributedStringTest, RunsKeepTheirAttributesAndTextIsNeverMarkup) {
    AttributedString text("Tap <b>here</b> now");
    TextAttributes linked;
    linked.foregroundColor = QColor(Qt::red);
    linked.link = QUrl("https://example.com");
    // Position 4 and length 11 cover the word with its tags (3 + 4 + 4), which splits the text
    // into the part before, the linked part and the part after.
    text.addAttributes(4, 11, linked);
    ASSERT_EQ(text.runs().size(), 3u);
    EXPECT_EQ(text.runs()[1].text, "<b>here</b>");
    EXPECT_EQ(text.string(), "Tap <b>here</b> now");

    AttributedLabel label;
    label.resize(300, 40);
    label.setAttributedString(text);
    EXPECT_EQ(label.text(), "Tap <b>here</b> now");
    QTextDocument document;
    // Had the text been inserted as HTML, the tags would be gone from the document's plain text.
    text.fillDocument(document);
    EXPECT_EQ(document.toPlainText(), "Tap <b>here</b> now");
}

TEST(TrackingAreaTest, EnterAndExitRunHandlersAndSetTheCursor) {
    QWidget view;
    view.resize(50, 50);
    int entered = 0, exited = 0;
    auto* area = new TrackingArea(view, TrackingArea::mouseEnteredAndExited | TrackingArea::activeAlways,
                                  {[&] { ++entered; }, [&] { ++exited; }, {}});
    area->setCursor(Qt::PointingHandCursor);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    // Taking the area off must also end its handlers, so the second enter event leaves the count
    // at 1.
    TrackingArea::removeAll(view);
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(entered, 1);
}

TEST(SharingServicePickerTest, DelegateServicesComeFirstAndCopyUsesTheClipboard) {
    SharingServicePicker picker({"https://example.com/invite"});
    QString copied;
    picker.setServicesForItems([&](const QStringList& items, QList<SharingService> proposed) {
        // The delegate returns the list to use, so its order decides: the new service first, then
        // the two that were proposed.
        proposed.prepend({"Copy Link", {}, [&copied](const QStringList& i) { copied = i.join(""); }});
        EXPECT_EQ(items.size(), 1);
        return proposed;
    });
    const auto services = picker.services();
    ASSERT_EQ(services.size(), 3);
    EXPECT_EQ(services[0].title, "Copy Link");
    services[0].perform({"https://example.com/invite"});
    EXPECT_EQ(copied, "https://example.com/invite");
    // The text differs from the picker's own item, which shows that perform works on the items
    // passed to it.
    services[1].perform({"text to copy"});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "text to copy");
}

TEST(ViewSnapshotTest, SnapshotHasTheBoundsAndEmptyViewsGiveNothing) {
    QWidget view;
    view.resize(30, 20);
    EXPECT_EQ(snapshotImage(view).size(), QSize(30, 20));
    QWidget empty;
    empty.resize(0, 0);
    // A view without any area gives a null image, which callers have to expect.
    EXPECT_TRUE(snapshotImage(empty).isNull());
}

}  // namespace
}  // namespace appkit
