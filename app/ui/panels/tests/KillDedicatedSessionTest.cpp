/*
 * Opens the sheet that ends a dedicated session on a real window and lets it talk to the local
 * backend. A test scripts the replies, presses the button or calls killSession(), and runs the
 * main loop until the answer has arrived. It then compares the sheet's state, the codes it
 * returned, the tracked events and the request the backend received. A successful reply closes the
 * sheet; a failed one leaves it open with an error, ready for another try.
 */
#include "PanelsFixture.h"

#include "appkit/testing/SheetProbe.h"
#include "panels/KillDedicatedSession.h"

#include <QPointer>
#include <QPushButton>

using namespace korvex;

namespace {

using support::LocalBackend;
constexpr const char* killRoute = "/user/killsession/v3";

class KillDedicatedSessionTest : public test::PanelsFixture {
protected:
    // Opens the sheet on the test window as the location panel does; the window owns it.
    KillDedicatedSession* open(std::string serverIp) {
        auto* sheet = new KillDedicatedSession(
            KillDedicatedSessionModel(User::makeStandard(), networking_, [this] { return tracker(); }));
        // The address is set before the sheet is shown; it is what the request later sends as
        // server_ip.
        sheet->serverIp = std::move(serverIp);
        auto* sheetWindow = new appkit::Window;
        sheetWindow->setResizable(false);
        sheetWindow->setContentViewController(sheet);
        // An ended sheet has no parent left; deleting it lets go of the backend client.
        QPointer<appkit::Window> ended(sheetWindow);
        // Each ending adds its code to returnCodes_, so an empty list means that the sheet is
        // still open. The guarded pointer turns null if the window is deleted first, which keeps
        // the callback from using it.
        window_->beginSheet(sheetWindow, [this, ended](int code) {
            returnCodes_.push_back(code);
            if (ended) ended->deleteLater();
        });
        // Lets the sheet appear, so its view event is already tracked when the caller gets the
        // pointer.
        runUntilIdle();
        return sheet;
    }
    // Parses the request with the given index, counted from zero in order of arrival.
    nlohmann::json body(std::size_t index) const {
        return nlohmann::json::parse(backend_->received(killRoute).at(index).body);
    }
    std::vector<int> returnCodes_;
};

TEST_F(KillDedicatedSessionTest, EachReplyEndsOrKeepsTheSheet) {
    struct Row {
        const char* name;
        std::optional<support::ScriptedResponse> reply;  // none: the backend is down
        bool closes;
        std::string error;
    };
    // A refusal arrives with HTTP status 200; the code inside the envelope, here 1201, is what
    // marks it as one. Success also needs a data object: an empty one or one with unknown keys
    // will do, but an envelope without it fails. "*" stands for any text that is not empty.
    const std::vector<Row> rows{
        {"empty object", LocalBackend::json(200, LocalBackend::envelope(200, "OK", nlohmann::json::object())), true, ""},
        {"unknown keys", LocalBackend::json(200, LocalBackend::envelope(200, "OK", nlohmann::json{{"done", 1}})), true, ""},
        {"backend refuses", LocalBackend::json(200, LocalBackend::envelope(1201, "Session not found")), false,
         "Session not found"},
        {"no body", LocalBackend::json(200, LocalBackend::envelope(200, "OK")), false, "*"},
        {"offline", std::nullopt, false, "*"},
    };
    setAccount("vpn_alice", "uuid-1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->tracked.clear();
        returnCodes_.clear();
        // The server is not started again after being stopped, so the offline row has to stay
        // last.
        if (row.reply)
            backend_->script(killRoute, {*row.reply});
        else
            backend_->server().stop();
        auto* sheet = open("10.1.2.3");
        EXPECT_EQ(recorder_->names(), (std::vector<std::string>{"app_view_kill_dedicatedip_session_popup"}));
        sheet->view()->findChild<QPushButton*>("killSessionButton")->click();
        // Holds right after the click, before the main loop has run, so the request flag is set
        // synchronously.
        EXPECT_TRUE(sheet->requestInProcess());
        // Three events make up a full run: view, proceed, then done or fail. Waiting for the third
        // covers both outcomes.
        ASSERT_TRUE(waitFor([&] { return !recorder_->tracked.empty() && recorder_->tracked.size() >= 3; }));
        if (row.closes) {
            EXPECT_EQ(returnCodes_, std::vector<int>{appkit::modalResponseOK});
            EXPECT_EQ(window_->attachedSheet(), nullptr);
            EXPECT_EQ(recorder_->names()[2], "app_done_kill_dedicatedip_session");
        } else {
            EXPECT_TRUE(returnCodes_.empty());
            EXPECT_NE(window_->attachedSheet(), nullptr);
            EXPECT_FALSE(sheet->requestInProcess());
            ASSERT_TRUE(sheet->errorMessage());
            if (row.error != "*") {
                EXPECT_EQ(sheet->errorMessage()->toStdString(), row.error);
            }
            EXPECT_FALSE(sheet->errorMessage()->isEmpty());
            EXPECT_EQ(recorder_->names()[2], "app_fail_kill_dedicatedip_session");
            EXPECT_EQ(recorder_->tracked[2].properties.at("reason"),
                      foundation::Value(sheet->errorMessage()->toStdString()));
            // A failed sheet has to be dismissed by hand before the next row opens its own.
            // Dismissing returns the same OK code as a success, so the code alone does not tell
            // the two apart.
            sheet->dismiss();
            EXPECT_EQ(returnCodes_, std::vector<int>{appkit::modalResponseOK});
        }
        EXPECT_EQ(recorder_->names()[1], "app_proceed_kill_dedicatedip_session");
    }
    // Requests pile up over the rows; index 0 is the one from the "empty object" row.
    const auto first = backend_->received(killRoute).at(0);
    EXPECT_EQ(first.method, "POST");
    const auto sent = nlohmann::json::parse(first.body);
    EXPECT_EQ(sent.at("username"), "vpn_alice");
    EXPECT_EQ(sent.at("uuid"), "uuid-1");
    EXPECT_EQ(sent.at("server_ip"), "10.1.2.3");
}

TEST_F(KillDedicatedSessionTest, FailureThenRetryClearsTheError) {
    // The replies are used in order: the first request is refused with "Busy" and the second
    // succeeds.
    backend_->script(killRoute, {LocalBackend::json(200, LocalBackend::envelope(1201, "Busy")),
                             LocalBackend::json(200, LocalBackend::envelope(200, "OK", nlohmann::json::object()))});
    auto* sheet = open("10.9.9.9");
    sheet->killSession();
    ASSERT_TRUE(waitFor([&] { return sheet->errorMessage().has_value(); }));
    sheet->killSession();
    // The loop has not run since the second call, so the old error must be cleared by
    // killSession() itself and not by the reply.
    EXPECT_FALSE(sheet->errorMessage()) << "the error is cleared before the second request";
    ASSERT_TRUE(waitFor([&] { return !returnCodes_.empty(); }));
    EXPECT_EQ(recorder_->names(),
              (std::vector<std::string>{"app_view_kill_dedicatedip_session_popup", "app_proceed_kill_dedicatedip_session",
                                        "app_fail_kill_dedicatedip_session", "app_proceed_kill_dedicatedip_session",
                                        "app_done_kill_dedicatedip_session"}));
}

// The second call falls into the time when the first is still running and must add neither a
// request nor a proceed event.
TEST_F(KillDedicatedSessionTest, ConfirmingTwiceWhileRunningSendsOneRequest) {
    auto* sheet = open("10.0.0.7");
    sheet->killSession();
    sheet->killSession();
    EXPECT_FALSE(sheet->view()->findChild<QPushButton*>("killSessionButton")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !returnCodes_.empty(); }));
    // Counted after the sheet has closed; a second request sent by the repeated call would make
    // this 2.
    EXPECT_EQ(backend_->received(killRoute).size(), 1u);
    EXPECT_EQ(recorder_->names(),
              (std::vector<std::string>{"app_view_kill_dedicatedip_session_popup", "app_proceed_kill_dedicatedip_session",
                                        "app_done_kill_dedicatedip_session"}));
}

// No account is set here. The names must still be present in the body with empty texts, since at()
// throws for a missing key.
TEST_F(KillDedicatedSessionTest, AbsentAccountSendsEmptyTexts) {
    auto* sheet = open("10.0.0.8");
    sheet->killSession();
    ASSERT_TRUE(waitFor([&] { return !returnCodes_.empty(); }));
    EXPECT_EQ(body(0).at("username"), "");
    EXPECT_EQ(body(0).at("uuid"), "");
}

}  // namespace
