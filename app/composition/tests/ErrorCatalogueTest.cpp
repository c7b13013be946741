// The app's error catalogue in a real store: each start-up import replaces its own
// entries, the dial errors read their own texts and the rest the generic one.

#include "composition/ErrorCatalogue.h"
#include "foundation/AppError.h"
#include "foundation/CoreDataService.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Imports the shipped catalogue twice into one store, as two launches of the app would, then looks
// the entries up through a service that has imported nothing itself.
TEST(ErrorCatalogue, StartUpImportsReplaceTheirOwnEntriesAndFeedTheLookup) {
    support::TempHome home;
    const fs::path resources = KORVEX_RESOURCES_DIR;
    // Each call builds a new service on the same store file, so a later one meets what an earlier
    // one saved. The localiser returns its key unchanged, so the test needs no strings table.
    auto open = [&] {
        CoreDataService::Configuration c;
        c.modelPath = resources / "KorvexVPN.momd";
        c.storePath = home.dataHome() / "KorvexVPN" / "KorvexVPN.sqlite";
        c.supportSiteURL = "https://support.korvexvpn.test/";
        c.localizedString = [](std::string_view key) { return std::string(key); };
        return std::make_shared<CoreDataService>(c);
    };
    // Counts the AppError objects the store holds, whichever import put them there.
    auto stored = [](CoreDataService& service) {
        return service.managedObjectContext()->fetch(AppError::fetchRequest()).value().size();
    };
    // Lives outside the loop so that the count of the last import can still be checked after it.
    std::size_t entries = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The service belongs to one pass of the loop, so the second import works through a fresh
        // one, as a restarted app does.
        auto service = open();
        const auto added = ErrorCatalogue::importInto(*service, resources / "ErrorCatalogue.json");
        ASSERT_TRUE(added) << added.error().localizedDescription();
        entries = *added;
        // The stored total is compared with what this run alone added. If a file of 20 entries
        // were appended instead of replaced, the second run would add 20 and find 40 stored.
        EXPECT_EQ(stored(*service), entries) << "a second start-up stores nothing twice";
    }
    // An import that added nothing would satisfy the equality in both runs, since 0 equals 0; this
    // lower bound rules that out.
    ASSERT_GE(entries, 8u);

    // No import runs on this service, so the lookups below depend on what the second run left in
    // the store.
    auto service = open();
    struct Case {
        std::int64_t code;
        const char* title;
        const char* inMessage;
    };
    // Titles must match exactly, while for the message one telling fragment is enough, so the rest
    // can be reworded freely. Code 4242 stands for a code without a text of its own: it gets the
    // general title, and its message must carry the number 4242.
    for (const auto& c : {Case{5101, "VPN Service Unavailable", "services"}, Case{5100, "Connection Failed", "location"},
                          Case{5105, "Connection Stopped", "stopped"}, Case{4242, "Cannot Connect", "4242"},
                          Case{5120, "VPN Sign-in Refused", "user name or password"},
                          Case{5121, "Server Not Trusted", "could not prove"},
                          Case{5122, "Security Settings Not Accepted", "encryption settings"},
                          Case{5123, "Server Not Set Up", "no configuration for this location's server name"},
                          Case{5130, "Another VPN Connection Is Active", "already uses the routes of this server"}}) {
        SCOPED_TRACE(c.code);
        const auto record = AppError::lookup(*service, c.code);
        EXPECT_EQ(record.title, c.title);
        // The next line dereferences the message, so its absence has to end the test here. An
        // ASSERT leaves the whole test, so the codes after the failing one are not tried.
        ASSERT_TRUE(record.message);
        EXPECT_NE(record.message->find(c.inMessage), std::string::npos) << *record.message;
        EXPECT_TRUE(record.action) << "every connect failure leads to its troubleshooting screen";
    }

    // Every connect failure offers a button whose action none of the named cases takes, so
    // the bar hands it to troubleshooting; the records that are no failure of a dial offer none.
    for (const std::int64_t code :
         {5001, 5100, 5101, 5102, 5103, 5104, 5105, 5106, 5107, 5108, 5109, 5110, 5111, 5120, 5121, 5122, 5123, 5130, 4242}) {
        SCOPED_TRACE(code);
        const auto record = AppError::lookup(*service, code);
        ASSERT_TRUE(record.primaryCta);
        EXPECT_EQ(*record.primaryCta, "Troubleshoot");
        ASSERT_TRUE(record.action);
        // An empty result is the pass: the record has an action text, but it matches no
        // AppErrorAction value.
        EXPECT_FALSE(AppError::actionFromRaw(*record.action)) << *record.action;
    }
    for (const std::int64_t code : {5200, 5300}) {
        SCOPED_TRACE(code);
        const auto record = AppError::lookup(*service, code);
        EXPECT_FALSE(record.primaryCta);
        EXPECT_FALSE(record.action);
    }
    // This record comes from its own function, not from a code, and it is the opposite case to the
    // loop above: its action must resolve to a named one.
    const auto wireGuard = AppError::wireGuardKillSwitchError(*service);
    ASSERT_TRUE(wireGuard.primaryCta) << "its action needs a button to be reached";
    EXPECT_FALSE(wireGuard.primaryCta->empty());
    // A missing action becomes an empty text here, so the comparison is made without dereferencing
    // an empty optional.
    EXPECT_EQ(AppError::actionFromRaw(wireGuard.action.value_or("")), AppError::AppErrorAction::ShowAdvanceScreen);
}

// A failed import must report its error and leave the new store without a single entry.
TEST(ErrorCatalogue, AnUnreadableFileChangesNothing) {
    support::TempHome home;
    CoreDataService::Configuration c;
    c.modelPath = fs::path(KORVEX_RESOURCES_DIR) / "KorvexVPN.momd";
    c.storePath = home.dataHome() / "store.sqlite";
    CoreDataService service(c);
    // Nothing creates this file in the temporary home, so the import fails at reading it.
    EXPECT_FALSE(ErrorCatalogue::importInto(service, home.path() / "missing.json"));
    EXPECT_EQ(service.managedObjectContext()->fetch(AppError::fetchRequest()).value().size(), 0u);
}

// What the services' message names depends on where the app's resources lie: a build tree,
// an install with the services installer beside the app, an install of the app alone. The
// catalogue's text carries it in, and no text keeps the placeholder.
TEST(ErrorCatalogue, TheServicesMessageNamesWhatStartsThemWhereTheAppRuns) {
    support::TempHome home;
    struct Case {
        const char* name;
        const char* file;  // a file the prefix holds besides the resources
        bool executable;
        std::string expected;
    };
    const fs::path root = home.path() / "prefixes";
    // The first row is recognised by a file at the prefix root. The second and third hold the same
    // installer and differ only in the execute bit; without it the expected command is the one for
    // the app alone.
    const Case cases[] = {
        {"build tree", "CMakeCache.txt", false, "sudo scripts/install-services"},
        {"install with the services", "bin/KorvexServicesInstaller", true,
         "sudo " + (root / "install with the services" / "bin/KorvexServicesInstaller").string()},
        {"installer not runnable", "bin/KorvexServicesInstaller", false,
         "sudo systemctl enable --now KorvexHelperTool.socket KorvexNetworkExtension.socket"},
        {"app alone", nullptr, false,
         "sudo systemctl enable --now KorvexHelperTool.socket KorvexNetworkExtension.socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path prefix = root / c.name;
        fs::create_directories(prefix / "share/korvexvpn");
        // The row for the app alone has a null file, so its prefix holds just the resources
        // directory.
        if (c.file) {
            // For the installer this makes the bin directory; for CMakeCache.txt the parent is the
            // prefix itself, which already exists, and the call does nothing.
            fs::create_directories((prefix / c.file).parent_path());
            std::ofstream(prefix / c.file) << "#!/bin/sh\n";
            // This replaces the whole mode: 0700 for a runnable file, 0400 otherwise. It has to
            // follow the write, because the file must exist by then.
            fs::permissions(prefix / c.file, c.executable ? fs::perms::owner_all : fs::perms::owner_read);
        }
        // The function is handed the resources directory, two levels below the prefix, and has to
        // find the marker files from there.
        EXPECT_EQ(ErrorCatalogue::servicesCommand(prefix / "share/korvexvpn"), c.expected);
    }

    CoreDataService::Configuration config;
    config.modelPath = fs::path(KORVEX_RESOURCES_DIR) / "KorvexVPN.momd";
    config.storePath = home.dataHome() / "store.sqlite";
    config.localizedString = [](std::string_view key) { return std::string(key); };
    auto service = std::make_shared<CoreDataService>(config);
    // The third argument pairs a placeholder with the text that takes its place during the import,
    // so the stored messages already hold the command.
    ASSERT_TRUE(ErrorCatalogue::importInto(*service, fs::path(KORVEX_RESOURCES_DIR) / "ErrorCatalogue.json",
                                           {{ErrorCatalogue::servicesCommandPlaceholder, "sudo /opt/kv/bin/Installer"}}));
    const auto message = AppError::lookup(*service, 5109).message.value_or("");
    // The quotation marks belong to the expected text: the message must show the command between
    // them.
    EXPECT_NE(message.find("\"sudo /opt/kv/bin/Installer\""), std::string::npos) << message;
    const auto entries = service->managedObjectContext()->fetch(AppError::fetchRequest());
    ASSERT_TRUE(entries);
    // Looks for any opening brace, not just the one placeholder, so another one left unfilled in a
    // message would be caught too. Entries without a message pass.
    for (const auto& object : *entries)
        EXPECT_EQ(AppError::fromObject(*object).message.value_or("").find('{'), std::string::npos);
}

}  // namespace
}  // namespace korvex
