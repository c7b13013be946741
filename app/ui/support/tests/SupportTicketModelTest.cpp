/*
 * Tests the model behind the support ticket without its widgets: what a ticket contains, how a
 * message is counted and cut, how the system version is read, and what the reply does to the
 * stored ticket number. The sending tests put values into the stored preferences, call send(),
 * which waits for the completion, and then read either the last request the backend received or
 * the stored user data. Because the preferences outlast a single pass of a loop, each case first
 * removes or overwrites what the one before it left.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrlQuery>

#include <fstream>

#include "SupportFixture.h"
#include "foundation/User.h"
#include "support/SupportTicketModel.h"

namespace korvex::test {
namespace {

class SupportTicketModelTest : public SupportFixture {
protected:
    // Sends the model's ticket and waits for the completion.
    std::optional<bool> send(SupportTicketModel& model) {
        // Stays empty until the completion runs, which keeps a reply that never came apart from a
        // ticket that was refused.
        std::optional<bool> result;
        model.submit([&](bool ok) { result = ok; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result;
    }
    // Returns a null value when nothing was received, and a discarded value instead of an
    // exception when the body is not JSON. The callers' contains() checks fail cleanly on either.
    nlohmann::json lastTicket() const {
        const auto received = backend_->received("/ticket/create");
        return received.empty() ? nlohmann::json() : nlohmann::json::parse(received.back().body, nullptr, false);
    }
};

TEST_F(SupportTicketModelTest, TheTicketCarriesTheMessageAsTypedAndTheStoredAccount) {
    struct Case {
        const char* name;
        bool stored;
        std::string username, email, clientId;
    };
    for (const auto& c : {Case{"stored account", true, "vpn_user_7", "someone@korvexvpn.test", "77"},
                          Case{"nothing stored", false, "", "", "0"}}) {
        SCOPED_TRACE(c.name);
        // Clears what the fixture's sign-in and the previous case stored, so the second case
        // really has no account.
        for (const char* key : {"UserPreferences.vpnUsername", "UserPreferences.email", "UserPreferences.clientId"})
            (void)defaults_->remove(key);
        if (c.stored) {
            (void)defaults_->set("UserPreferences.vpnUsername", c.username);
            (void)defaults_->set("UserPreferences.email", c.email);
            (void)defaults_->set("UserPreferences.clientId", std::int64_t{77});
        }
        SupportTicketModel model;
        // The spaces in front and the line break at the end are deliberate: the model must not
        // trim what it sends.
        model.message = "  The tunnel drops after a minute.\n";
        ASSERT_EQ(send(model), true);
        const auto ticket = lastTicket();
        const std::map<std::string, std::string> expected{
            {"message", "  The tunnel drops after a minute.\n"},
            {"client_id", c.clientId},
            {"subject", "Support ticket from KorvexVPN Mac."},
            {"username", c.username},
            {"email", c.email},
            {"app_version", "3.1.0 (42)"},
            {"locale", "en"},
            {"device_type", "mac"},
            {"os_version", SupportTicketModel::osVersion("/etc/os-release")},
        };
        for (const auto& [key, value] : expected) {
            // Every field travels as a string, including the client id, which is stored as the
            // integer 77 and sent as "77", or as "0" when there is none.
            ASSERT_TRUE(ticket.contains(key) && ticket[key].is_string()) << key;
            EXPECT_EQ(ticket[key].get<std::string>(), value) << key;
        }
        // No Mac model here, so the client's own device model stays.
        EXPECT_TRUE(ticket.contains("device_model"));
    }
}

TEST_F(SupportTicketModelTest, TheSystemVersionIsPaddedToThreeNumbers) {
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("os-release").toStdString();
    struct Case {
        const char* content;
        const char* version;
    };
    // Each part is read as a number, so 22.04 becomes 22.4.0, losing the zero in front of the 4.
    // Missing parts become 0, a fourth part is dropped, and a version that is not numeric or not
    // there at all gives 0.0.0.
    for (const auto& c : {Case{"NAME=\"Debian\"\nVERSION_ID=\"12\"\n", "12.0.0"},
                          Case{"VERSION_ID=22.04\n", "22.4.0"}, Case{"VERSION_ID=\"1.2.3.4\"\n", "1.2.3"},
                          Case{"VERSION_ID=rolling\n", "0.0.0"}, Case{"NAME=Arch\n", "0.0.0"}}) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the next line reads it. Opening it also discards the previous case's content.
        std::ofstream(file) << c.content;
        EXPECT_EQ(SupportTicketModel::osVersion(file), c.version) << c.content;
    }
    EXPECT_EQ(SupportTicketModel::osVersion(dir.filePath("missing").toStdString()), "0.0.0");
}

TEST_F(SupportTicketModelTest, NoLogLineHoldsTheMessageOrTheAddress) {
    (void)defaults_->set("UserPreferences.email", std::string("private.person@korvexvpn.test"));
    SupportTicketModel model;
    model.message = "my secret problem text";
    ::testing::internal::CaptureStdout();
    const auto sent = send(model);
    // Flushes what the C library still buffers, so that lines written during the send are in the
    // captured text.
    std::fflush(stdout);
    const auto log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(sent, true);
    // Proves that the ticket was logged at all; without it the two checks below would also pass on
    // an empty log.
    EXPECT_NE(log.find("Support ticket parameters"), std::string::npos) << log;
    EXPECT_EQ(log.find("private.person"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret problem"), std::string::npos) << log;
}

TEST_F(SupportTicketModelTest, TheReplyDecidesTheStoredTicketNumber) {
    struct Case {
        const char* name;
        support::ScriptedResponse reply;
        bool ok;
        std::optional<std::string> stored;
    };
    using B = support::LocalBackend;
    // A successful reply replaces the stored number, even with nothing when it carries none, while
    // a failed one keeps "earlier". The refused case arrives with HTTP status 200, so the code
    // inside the envelope has to be looked at as well.
    const std::vector<Case> cases{
        {"numbered", B::json(200, B::envelope(200, "OK", nlohmann::json{{"tid", "KV-77"}, {"id", 77}})), true, "KV-77"},
        {"no number", B::json(200, B::envelope(200, "OK", nlohmann::json{{"result", "success"}})), true, std::nullopt},
        {"refused", B::json(200, B::envelope(500, "Internal error")), false, "earlier"},
        {"server down", B::json(503, nlohmann::json::object()), false, "earlier"},
        {"empty body", B::json(200, B::envelope(200, "OK", nlohmann::json::object())), true, std::nullopt},
        {"not JSON", support::ScriptedResponse{.status = 200, .body = "<html>", .contentType = "text/html"}, false,
         "earlier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        User::makeStandard().setSupportTicketNo("earlier");
        backend_->script("/ticket/create", {c.reply});
        SupportTicketModel model;
        model.message = "help";
        EXPECT_EQ(send(model), c.ok);
        EXPECT_EQ(User::makeStandard().supportTicketNo(), c.stored);
    }
}

TEST_F(SupportTicketModelTest, CharactersAreCountedAsReadersSeeThem) {
    const QString flag = QString::fromUtf8("\U0001F1F3\U0001F1F1");  // one flag, two code points
    // Three people held together by joiners: eight UTF-16 units, but one character to a reader.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    struct Case {
        QString text;
        int count;
        std::optional<QString> cut;
    };
    // With two flags the text has 1499 + 2 = 1501 characters, so only the last flag goes and the
    // first stays whole. The family makes exactly 1500, which still fits, and a text that fits
    // yields no cut version.
    for (const auto& c : {Case{QString(1500, 'a'), 1500, std::nullopt},
                          Case{QString(2000, 'b'), 2000, QString(1500, 'b')},
                          Case{QString(1499, 'c') + flag + flag, 1501, QString(1499, 'c') + flag},
                          Case{QString(1499, 'd') + family, 1500, std::nullopt}}) {
        EXPECT_EQ(SupportTicketModel::characterCount(c.text), c.count);
        EXPECT_EQ(SupportTicketModel::cutToLimit(c.text, 1500), c.cut);
    }
}

TEST_F(SupportTicketModelTest, TheMemberAreaLinkOpensTheTicketsPageForTheStoredAccount) {
    setAccount("vpn_user_7", "uuid-7");
    // The sign-in method must make no difference to the page or to the user name in the link.
    for (const char* method : {"username", "email", "sso"}) {
        (void)defaults_->set("UserPreferences.loginMethod", std::string(method));
        const QUrl url = SupportTicketModel().memberAreaURL();
        const QUrlQuery query(url);
        EXPECT_EQ(url.host(), "localhost") << method;
        EXPECT_EQ(url.path(), "/applinks/tickets") << method;
        EXPECT_EQ(query.queryItemValue("sUsername"), "vpn_user_7") << method;
    }
}

}  // namespace
}  // namespace korvex::test
