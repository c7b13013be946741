// The add-on sheet: its probe and its page from the local backend, and the two answers.

#include "AccountFixture.h"
#include "addon/AddonDialog.h"
#include "appkit/WebView.h"
#include "appkit/testing/SheetProbe.h"

namespace korvex::testing {
namespace {

// The sheet loads its page over HTTPS from the local backend, so the test CA has to be known to
// the web view before a dialog exists. The setting is static on WebView and outlives a test, which
// is why TearDown empties it again.
class AddonDialogTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        appkit::WebView::setExtraCaFile(testPki().ca().certificate);
        window_->setContentView(new QWidget);
        window_->show();
    }
    void TearDown() override {
        appkit::WebView::setExtraCaFile({});
        AccountFixture::TearDown();
    }
    QUrl page(const std::string& host, const char* addon) const {
        return QUrl(
            QString::fromStdString("https://" + host + "/applinks/addon-details?addon=" + addon));
    }
    // The callback holds answers by reference, so the vector must outlive the sheet. The pump lets
    // the sheet attach before it is looked up. The result is null when there is no sheet or its
    // controller is of another type, so callers assert on it first.
    AddonDialog* present(const QUrl& url, std::vector<int>& answers) {
        AddonDialog::present(window_.get(), url,
                             [&answers](int response) { answers.push_back(response); });
        pump();
        auto* sheet = appkit::testing::sheetOn(window_.get());
        return sheet ? qobject_cast<AddonDialog*>(sheet->contentViewController()) : nullptr;
    }
};

TEST_F(AddonDialogTest, TheProbeGoesFirstThenThePageShowsAndEachButtonEndsWithItsAnswer) {
    struct Row {
        const char* addon;
        const char* title;
        const char* button;
        int answer;
    };
    std::vector<int> answers;
    for (const auto& row :
         {Row{"dedicated-ip", "Dedicated IP", "getButton", AddonDialog::getResponse},
          Row{"port-forwarding", "Port Forwarding", "cancelButton", AddonDialog::cancelResponse}}) {
        SCOPED_TRACE(row.addon);
        auto* dialog = present(page(backend_->host(), row.addon), answers);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->loading());
        // Both conditions are needed: the title shows which page came up, the flag that the dialog
        // has stopped waiting.
        ASSERT_TRUE(
            waitFor([&] { return !dialog->loading() && dialog->webview()->title() == row.title; },
                    std::chrono::seconds(60)));
        // One request from the probe, one from the page.
        EXPECT_GE(requests("/applinks/addon-details"), 2u);
        window_->attachedSheet()->findChild<QPushButton*>(row.button)->click();
        pump();
        EXPECT_EQ(window_->attachedSheet(), nullptr);
        // Calling back() on an empty vector is undefined, hence the assertion before it.
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), row.answer);
    }
}

TEST_F(AddonDialogTest, AnUnreachableHostStillLoadsThePageAndStaysLoading) {
    std::vector<int> answers;
    // A port that nothing listens on: the probe fails, the page load is still tried.
    auto* dialog = present(page("127.0.0.1:9", "dedicated-ip"), answers);
    ASSERT_NE(dialog, nullptr);
    // Either sign will do, since a refused load can be over before the poll sees isLoading().
    ASSERT_TRUE(waitFor(
        [&] { return dialog->webview()->isLoading() || !dialog->webview()->url().isEmpty(); }));
    pump();
    EXPECT_TRUE(dialog->loading());
    window_->attachedSheet()->findChild<QPushButton*>("cancelButton")->click();
    pump();
    // Comparing the whole vector also proves that the callback ran exactly once.
    EXPECT_EQ(answers, std::vector<int>{AddonDialog::cancelResponse});
}

}  // namespace
}  // namespace korvex::testing
