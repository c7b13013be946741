/*
 * Tests the store against a real gnome-keyring on its own D-Bus session bus, in a temporary home
 * directory. The fixture starts both once for the suite and points this process at the private bus
 * through DBUS_SESSION_BUS_ADDRESS, which must happen before the first libsecret call. A failed
 * start is kept as text and checked ahead of each test. The tests share one keyring, so items left
 * by one are there in the next, and the test that locks it has to run last.
 */
#include "crypto/Base64.h"
#include "crypto/Random.h"
#include "keychain/Keychain.h"
#include "keychain/KeychainError.h"
#include "keychain/SecretServiceStore.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "foundation/testing/Prerequisite.h"

namespace fs = std::filesystem;

namespace {

// Used both to name a new directory and to recognise old ones for sweeping.
constexpr std::string_view dirPrefix = "korvex-keyring-";

// Starts a program with the given environment; it dies with this process.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int in, int out) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the death signal was set up, and then no signal would
        // come; a changed parent id shows that.
        if (::getppid() != parent) ::_exit(127);
        // Stands in for each stream whose descriptor was passed as negative. Copies made by dup2
        // do not inherit close-on-exec, so streams 0 to 2 stay open across exec while the pipe's
        // own ends close.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(in >= 0 ? in : devnull, 0);
        ::dup2(out >= 0 ? out : devnull, 1);
        ::dup2(devnull, 2);  // dbus-daemon's fd-limit warning is noise here
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the exit status, or -1 when a signal ended the process. A program that could not be
// executed shows up as 127, from the last _exit in spawn.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Removes directories that earlier runs left, for instance when killed before their cleanup. One
// changed 20 minutes ago stays, as it may belong to a run in progress; one changed 90 minutes ago
// goes.
void sweepLeftovers() {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        if (!entry.path().filename().string().starts_with(dirPrefix)) continue;
        if (now - entry.last_write_time(ec) > std::chrono::hours(1)) fs::remove_all(entry.path(), ec);
    }
}

// A private session bus with gnome-keyring unlocked on it, outside any display
// so that nothing can wait on an unlock prompt.
class PrivateKeyring {
public:
    // Returns an empty string on success, else the reason for the failure. The bus has to come up
    // first, because the keyring daemon needs its address.
    std::string start() {
        sweepLeftovers();
        std::string pattern = (fs::temp_directory_path() / (std::string(dirPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return "cannot make a temporary home";
        // Set as soon as the directory exists, so the destructor removes it even if a later step
        // fails.
        home_ = pattern;
        fs::create_directories(home_ / "run");
        // The XDG rules ask for a runtime directory that its owner alone can access.
        fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        const std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_CACHE_HOME=" + (home_ / "cache").string(),
            std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        };

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
        // With --nofork the daemon stays the process in busPid_, so it can be signalled and reaped
        // later; --print-address=1 makes it write its address to standard output, which is the
        // pipe.
        busPid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env, -1, out[1]);
        ::close(out[1]);
        // Reads up to the newline. This process has closed its write end, so a daemon that exits
        // early ends the loop instead of blocking it.
        std::string address;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(out[0]);
        if (busPid_ < 0 || address.empty()) return "dbus-daemon did not start";

        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // The first environment was built before the address was known. The setenv above serves
        // libsecret in this process; this copy serves the keyring daemon.
        auto keyringEnv = env;
        keyringEnv.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

        int in[2];
        // Close-on-exec matters here: a child keeping its own copy of the write end would never
        // see the end of its input.
        if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
        const pid_t unlock =
            spawn({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, keyringEnv, in[0], -1);
        ::close(in[0]);
        // A throw-away password made for this run; no newline, it would become part of it.
        const auto password = crypto::base64Encode(crypto::randomBytes(18).value());
        // Closing the write end after this gives the daemon end of input, which marks the end of
        // the password.
        const bool written = ::write(in[1], password.data(), password.size()) ==
                             static_cast<ssize_t>(password.size());
        ::close(in[1]);
        if (unlock < 0 || !written || waitFor(unlock) != 0) return "gnome-keyring-daemon did not unlock";
        return {};
    }

    // Ends and reaps the bus first, then deletes the directory, so the bus is no longer running
    // when its files go.
    ~PrivateKeyring() {
        if (busPid_ > 0) {
            ::kill(busPid_, SIGTERM);
            waitFor(busPid_);
        }
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

private:
    fs::path home_;
    pid_t busPid_ = -1;
};

class SecretServiceStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        keyring_ = new PrivateKeyring;
        startError_ = keyring_->start();
    }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (startError_.empty()) return;
        KORVEX_PREREQUISITE_MISSING("no private keyring: " << startError_);
    }

    static inline PrivateKeyring* keyring_ = nullptr;
    static inline std::string startError_;
    keychain::SecretServiceStore store_;
};

}  // namespace

TEST_F(SecretServiceStoreTest, StoresReplacesReadsAndRemovesItems) {
    EXPECT_EQ(store_.get("KorvexVPN", "UserPreferencesvpnPassword").value(), std::nullopt);
    ASSERT_TRUE(store_.setText("KorvexVPN", "UserPreferencesvpnPassword", "first"));
    // The last two bytes are one UTF-8 character, so this also checks text beyond ASCII.
    ASSERT_TRUE(store_.setText("KorvexVPN", "UserPreferencesvpnPassword", "second \xC3\xA9"));
    // These two items differ from the one under test in one attribute each. They must survive its
    // removal, which shows that both attributes count in the match.
    ASSERT_TRUE(store_.setText("KorvexVPN", "AppPreferencesvpnPassword", "unrelated"));
    ASSERT_TRUE(store_.setText("Other", "UserPreferencesvpnPassword", "unrelated"));

    // A fresh store object reads the same item, since items live in the service and not in the
    // object.
    EXPECT_EQ(keychain::SecretServiceStore().getText("KorvexVPN", "UserPreferencesvpnPassword").value(),
              "second \xC3\xA9");
    EXPECT_EQ(store_.remove("KorvexVPN", "UserPreferencesvpnPassword").value(), true);
    EXPECT_EQ(store_.get("KorvexVPN", "UserPreferencesvpnPassword").value(), std::nullopt);
    EXPECT_EQ(store_.remove("KorvexVPN", "UserPreferencesvpnPassword").value(), false);
    EXPECT_EQ(store_.getText("KorvexVPN", "AppPreferencesvpnPassword").value(), "unrelated");
    EXPECT_EQ(store_.getText("Other", "UserPreferencesvpnPassword").value(), "unrelated");
}

TEST_F(SecretServiceStoreTest, KeepsBinaryItemsAndServesThePrefixedKeychain) {
    // The leading zero byte would make this an empty C string; all four bytes must come back.
    const foundation::Data blob{0x00, 0xff, 0x00, 0x7f};
    ASSERT_TRUE(store_.set("KorvexVPN", "blob", blob));
    EXPECT_EQ(store_.get("KorvexVPN", "blob").value(), blob);

    keychain::Keychain keychain("AppPreferences", std::make_shared<keychain::SecretServiceStore>());
    ASSERT_TRUE(keychain.set("access", "PRODUCTION_API_dialer-api/authorization"));
    // Reads past the wrapper to show the account really stored: prefix and key joined.
    EXPECT_EQ(store_.getText(keychain::Keychain::service,
                             "AppPreferencesPRODUCTION_API_dialer-api/authorization")
                  .value(),
              "access");
}

// Last: the keyring stays locked afterwards, since unlocking it would need a prompt.
TEST_F(SecretServiceStoreTest, ALockedKeyringIsAnErrorNotAPrompt) {
    // Stored while the keyring is unlocked, so that the later get has a match to find locked.
    ASSERT_TRUE(store_.setText("KorvexVPN", "before-lock", "v"));
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    // A one-element list on the stack, its fields being data, next and prev. It borrows the
    // collection, which is released separately below.
    GList objects{collection, nullptr, nullptr};
    // The call returns how many objects were locked; with 0 the checks below would run on an open
    // keyring.
    ASSERT_GT(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error), 0);
    g_object_unref(collection);
    g_object_unref(service);

    const auto locked = static_cast<std::int64_t>(keychain::ErrorCode::Locked);
    // Fails at the collection's locked check, before an item is created.
    auto set = store_.setText("KorvexVPN", "after-lock", "v");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code, locked);
    // Takes the other path: the search still finds the item, and its locked state is reported
    // instead of a missing value.
    auto get = store_.get("KorvexVPN", "before-lock");
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().code, locked);
}
