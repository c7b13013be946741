/*
 * Runs CodeSigningCheck against live processes, copies of sleep that are signed, unsigned or
 * altered, and compares its answer and often its trace. The suite's set-up makes the chains and a
 * directory of common programs once; tests start a client from there or from numbered files of
 * their own, and check() starts the program standing for the checker's side. Two kinds of refusal
 * are kept apart throughout: an error result means a side could not be verified, while a value of
 * false means the comparison turned the client down. The check is given pids, so both programs are
 * started before it runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "codesign/CodeSigningCheck.h"
#include "codesign/DevelopmentChain.h"
#include "codesign/Signer.h"
#include "codesign/Status.h"
#include "foundation/Process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using codesign::CodeSigningCheck;

// A copy of sleep(1) that runs until the test kills it.
class Program final {
public:
    // The path is passed as argv[0] and 60 is the sleep in seconds, which bounds the life of a
    // process that nobody kills. After a failed spawn the pid is set to -1, since posix_spawn
    // leaves it unspecified then, and stop() has nothing to signal.
    explicit Program(const fs::path& path) {
        const char* argv[] = {path.c_str(), "60", nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                        environ) != 0)
            pid_ = -1;
    }
    ~Program() { stop(); }
    // Waiting after the kill matters: on return the process is reaped and not merely a zombie,
    // which the test of an exited client relies on.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The programs made in set-up are shared by the whole suite, so a test that alters a file should
// work on a copy under its own name.
class CodeSigningCheckTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The pid in the directory name keeps test processes that run at the same time from
        // overwriting each other's programs.
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("korvex-codesign-" + std::to_string(::getpid())));
        fs::create_directories(*dir_);
        auto chainA = codesign::DevelopmentChain::generate("Team A");
        auto chainA2 = chainA.withNewIntermediate("Team A second");
        auto chainB = codesign::DevelopmentChain::generate("Team B");
        // Every program is a file of its own, because a signature is found by the executable's
        // path and one file could carry only one.
        auto copy = [](const std::string& name) {
            auto target = *dir_ / name;
            fs::copy_file("/usr/bin/sleep", target, fs::copy_options::overwrite_existing);
            return target;
        };
        ASSERT_TRUE(codesign::Signer::sign(copy("self"), chainA));
        ASSERT_TRUE(codesign::Signer::sign(copy("same-chain"), chainA));
        ASSERT_TRUE(codesign::Signer::sign(copy("other-intermediate"), chainA2));
        ASSERT_TRUE(codesign::Signer::sign(copy("other-team"), chainB));
        ASSERT_TRUE(codesign::Signer::signAdHoc(copy("ad-hoc")));
        // A second ad-hoc program lets the checker's side and the client both be ad-hoc while
        // remaining two files.
        ASSERT_TRUE(codesign::Signer::signAdHoc(copy("ad-hoc-self")));
        // Copied but not signed, so no ".sig" file lies beside it.
        copy("unsigned");
        auto tampered = copy("tampered");
        ASSERT_TRUE(codesign::Signer::sign(tampered, chainA));
        // The byte is added after signing, so the signature beside the file still covers the
        // shorter content. Bytes after the ELF image do not keep the program from starting.
        std::ofstream(tampered, std::ios::app | std::ios::binary) << '\0';
        auto foreignTampered = copy("other-team-tampered");
        // Altered in the same way but signed under chain B: the certificates already differ, so
        // this file shows whether the comparison comes before the hashing.
        ASSERT_TRUE(codesign::Signer::sign(foreignTampered, chainB));
        std::ofstream(foreignTampered, std::ios::app | std::ios::binary) << '\0';
        // The chains above are locals of this function; tests need copies that last until the
        // suite is torn down.
        chainA_ = new codesign::CertificateList(chainA.certificates());
        signingA_ = new codesign::DevelopmentChain(chainA);
        signingB_ = new codesign::DevelopmentChain(chainB);
    }
    static void TearDownTestSuite() {
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not stop the deletes below.
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
        delete chainA_;
        delete signingA_;
        delete signingB_;
    }

    struct Outcome {
        CodeSigningCheck::Result<bool> result;
        std::vector<std::string> lines;
    };

    // Starts the named program as the checker's own side and runs one full check of the client
    // against it. Passing that pid makes the check examine the started copy as its own code
    // instead of the test binary, which has none of these signatures. The copy is killed when the
    // function returns.
    static Outcome check(const std::string& self, pid_t client) {
        Program selfProgram(*dir_ / self);
        Outcome outcome{false, {}};
        // The callback gets a view, so each line is copied into a string that outlives the call.
        // The outcome is declared before the check, so the reference it captures stays valid for
        // the check's whole life.
        CodeSigningCheck check([&](std::string_view line) { outcome.lines.emplace_back(line); },
                               selfProgram.pid());
        outcome.result = check.clientSigningMatchesHelper(client);
        return outcome;
    }

    static inline fs::path* dir_ = nullptr;
    static inline codesign::CertificateList* chainA_ = nullptr;
    static inline codesign::DevelopmentChain* signingA_ = nullptr;
    static inline codesign::DevelopmentChain* signingB_ = nullptr;
};

// An accepted check traces two rounds, the checker's own code and then the client's:
// each opens with how the code was found and goes on with the same seven calls.
std::vector<std::string> acceptedTrace() {
    // The two openings are the only difference between the rounds: the first is the checker's own
    // code, the second the client found by pid.
    const char* openings[] = {"secStaticCodeSelf", "secStaticCode forPID"};
    const char* round[] = {"executeSecFunction",
                           "executeSecFunction",
                           "codeSigningCertificates(forStaticCode ",
                           "secCodeInfo(forStaticCode ",
                           "isValid secStaticCode",
                           "executeSecFunction",
                           "executeSecFunction"};
    std::vector<std::string> lines;
    // One opening and seven calls make eight lines a round, so two rounds give sixteen. Index 8 is
    // the client's opening; the refusal test counts from there.
    for (const char* opening : openings) {
        lines.push_back(std::string("@CODESIGN ") + opening);
        for (const char* call : round) lines.push_back(std::string("@CODESIGN ") + call);
    }
    return lines;
}

TEST_F(CodeSigningCheckTest, SameChainIsAcceptedWithSixteenTraceLines) {
    Program client(*dir_ / "same-chain");
    auto outcome = check("self", client.pid());
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_TRUE(*outcome.result);
    // The count is compared separately so that a missing or extra line shows as a number before
    // the two full lists are printed.
    EXPECT_EQ(outcome.lines.size(), 16u);
    EXPECT_EQ(outcome.lines, acceptedTrace());
}

// A signature that names another signer (or none) refuses the client before its
// program is hashed: the client's validity check never runs, so even changed bytes
// under another team's signature are refused by the comparison alone.
TEST_F(CodeSigningCheckTest, ClientsAreRefusedAsTheirSignatureSays) {
    // The tool's eight lines, then the client's static code: no validity check of the client.
    constexpr std::size_t refusedUnhashed = 11;
    // The line count is read only for rows without an error; rows with one carry 0 as filler and
    // make no statement about the trace.
    struct Row {
        const char* name;
        const char* self;
        const char* client;
        std::optional<std::string> error;  // none: refused by the comparison alone
        std::size_t lines;
    };
    const Row rows[] = {
        {"another intermediate", "self", "other-intermediate", std::nullopt, refusedUnhashed},
        {"another team", "self", "other-team", std::nullopt, refusedUnhashed},
        {"another team over changed bytes", "self", "other-team-tampered", std::nullopt, refusedUnhashed},
        {"ad-hoc passes validity but has no certificates", "self", "ad-hoc", std::nullopt, refusedUnhashed},
        {"ad-hoc self refuses even an ad-hoc client", "ad-hoc-self", "ad-hoc", std::nullopt, refusedUnhashed},
        {"unsigned", "self", "unsigned",
         codesign::errorMessage(static_cast<int>(codesign::Status::unsigned_)), 0},
        {"modified after signing", "self", "tampered",
         codesign::errorMessage(static_cast<int>(codesign::Status::signatureFailed)), 0},
        {"unsigned self refuses a signed client", "unsigned", "same-chain",
         codesign::errorMessage(static_cast<int>(codesign::Status::unsigned_)), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Program client(*dir_ / row.client);
        auto outcome = check(row.self, client.pid());
        // Unsigned and modified programs end in an error with the status's message. Another team's
        // or an ad-hoc signature yields a proper result whose value is false.
        if (row.error) {
            ASSERT_FALSE(outcome.result.has_value());
            EXPECT_EQ(outcome.result.error().message, *row.error);
        } else {
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
            EXPECT_FALSE(*outcome.result);
            // A refusal by comparison must be a prefix of the accepted trace. With 11 lines that
            // is eight for the checker, then the client's opening and two calls; it ends before
            // the certificate line and so well before "isValid secStaticCode".
            const auto accepted = acceptedTrace();
            // Guards the iterator arithmetic below: begin() plus more than sixteen would run past
            // the end.
            ASSERT_LE(row.lines, accepted.size());
            EXPECT_EQ(outcome.lines, std::vector<std::string>(accepted.begin(), accepted.begin() + row.lines));
        }
    }
}

// A verified executable is remembered by its identity; any change to the file
// or to its signature must be verified afresh, even when the path, the size
// and the modification time stay as they were.
TEST_F(CodeSigningCheckTest, ChangedExecutableIsVerifiedAgain) {
    // Trailing bytes after the ELF image change nothing the loader reads, so
    // the altered copy still runs and the check, not exec, must refuse it.
    auto paddedCopy = [](const fs::path& target, char last) {
        fs::copy_file("/usr/bin/sleep", target, fs::copy_options::overwrite_existing);
        // Adds sixteen bytes, fifteen zeros and then the chosen one. Copies made with '\0' and
        // '\1' therefore have equal size and differ in the last byte alone.
        std::ofstream(target, std::ios::app | std::ios::binary) << std::string(15, '\0') << last;
    };
    auto modifiedTime = [](const fs::path& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The full timespec is kept, because restoring whole seconds alone would leave a visible
        // difference in the nanoseconds.
        return st.st_mtim;
    };
    auto restoreModifiedTime = [](const fs::path& path, timespec modified) {
        // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
        // modification time to put back.
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const auto refusedAsModified = codesign::errorMessage(static_cast<int>(codesign::Status::signatureFailed));
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::optional<std::string> error;  // none: valid, but the chain is not ours
    };
    const Row rows[] = {
        {"rewritten in place, same size and modification time",
         [&](const fs::path& path) {
             auto before = modifiedTime(path);
             // Opened without O_TRUNC, so the file keeps its size and its inode. No process may be
             // running it at this point, as Linux refuses to open a running executable for
             // writing; the clients of the earlier rounds have ended by then.
             int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             // The offset is the last byte: a file of 1000 bytes is written at 999, where the
             // padding's '\0' becomes '\1'.
             ASSERT_EQ(::pwrite(fd, "\1", 1, static_cast<off_t>(fs::file_size(path) - 1)), 1);
             ::close(fd);
             // Must follow the write, which itself moves the modification time.
             restoreModifiedTime(path, before);
         },
         refusedAsModified},
        {"replaced at the same path by a same-size file",
         [&](const fs::path& path) {
             auto before = modifiedTime(path);
             // Built under another name and then renamed over the path, so the program gets a new
             // inode while the old ".sig" stays and now covers different bytes.
             auto other = path.string() + ".new";
             paddedCopy(other, '\1');
             restoreModifiedTime(other, before);
             fs::rename(other, path);
         },
         refusedAsModified},
        {"signature replaced by another team's over the same bytes",
         [&](const fs::path& path) { ASSERT_TRUE(codesign::Signer::sign(path, *signingB_)); }, std::nullopt},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh path for each row, so nothing remembered from the row before can influence this
        // one.
        auto path = *dir_ / ("changing-" + std::to_string(n++));
        paddedCopy(path, '\0');
        ASSERT_TRUE(codesign::Signer::sign(path, *signingA_));
        // Past any clock tick, so the first check is remembered and the
        // change below is what makes the next one verify again.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // The first round verifies the file and the second repeats the check on the unchanged
        // file, when its result may be remembered. Each round runs a new process, which ends with
        // the loop body.
        for (int round = 0; round < 2; ++round) {
            Program client(path);
            auto outcome = check("self", client.pid());
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
            // Asserted, not merely expected: if the unchanged file were refused already, a refusal
            // after the change would prove nothing.
            ASSERT_TRUE(*outcome.result) << "round " << round;
        }
        row.change(path);
        // A new process is started after the change, so it runs whatever now lies at the path.
        Program client(path);
        auto outcome = check("self", client.pid());
        // The two altered programs fail verification. The re-signed one is valid again, so it gets
        // as far as the comparison and is refused there with false; an answer remembered from
        // before would have been true.
        if (row.error) {
            ASSERT_FALSE(outcome.result.has_value());
            EXPECT_EQ(outcome.result.error().message, *row.error);
        } else {
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
            EXPECT_FALSE(*outcome.result);
        }
    }
}

// Only the identities a service lists are served: the app, and under a
// development chain also test programs. A service's own program, the tunnel
// and the launcher are refused although their chain is the service's; so is
// a signature made before signatures named an identity.
TEST_F(CodeSigningCheckTest, OnlyListedIdentitiesAreServed) {
    using Kind = codesign::DevelopmentChain::Kind;
    auto development = codesign::DevelopmentChain::generate("Identities Dev");
    auto release = codesign::DevelopmentChain::generate("Identities Release", Kind::release);
    // The rows below rest on this difference between the two leaf certificates, so it is
    // established first.
    ASSERT_TRUE(development.certificates().front().development());
    ASSERT_FALSE(release.certificates().front().development());
    // A signature of the old form: the chain and the bytes, no identity.
    auto signWithoutIdentity = [](const fs::path& program, const codesign::DevelopmentChain& chain) {
        auto keys = program.parent_path() / (program.filename().string() + "-chain");
        ASSERT_TRUE(chain.save(keys));
        // The tool is given one file of extra certificates, so intermediate and root are joined.
        // The streams are temporaries and are closed at the end of this statement, before the tool
        // reads the file.
        std::ofstream(keys / "extra.pem") << std::ifstream(keys / "intermediate.pem").rdbuf()
                                          << std::ifstream(keys / "root.pem").rdbuf();
        // The signature is detached by default with this command, and the output name is the one
        // Signer::signaturePath gives, so the check finds it like any other.
        auto made = foundation::Process::run(
            "/usr/bin/openssl", {"cms", "-sign", "-binary", "-in", program.string(), "-signer",
                                 (keys / "leaf.pem").string(), "-inkey", (keys / "leaf.key").string(), "-certfile",
                                 (keys / "extra.pem").string(), "-outform", "DER", "-out", program.string() + ".sig"});
        ASSERT_TRUE(made && made->status == 0);
    };
    const std::string app(codesign::identity::app), test(codesign::identity::test);
    struct Row {
        const char* name;
        // A reference, so both chains must outlive the table; they are locals of the test declared
        // before it.
        const codesign::DevelopmentChain& chain;
        std::optional<std::string> identity;  // none: the old form
        bool served;
    };
    const Row rows[] = {
        {"development: the app", development, app, true},
        {"development: a test program", development, test, true},
        {"development: the helper's own program", development, "com.korvexvpn.KorvexHelperTool", false},
        {"development: the tunnel program", development, "com.korvexvpn.KorvexPacketTunnel", false},
        {"development: no identity", development, std::nullopt, false},
        {"release: the app", release, app, true},
        {"release: a test program", release, test, false},
        {"release: the network-extension service's own program", release, "com.korvexvpn.KorvexNetworkExtension",
         false},
        {"release: the launcher", release, "com.korvexvpn.KorvexVPNLauncher", false},
        {"release: no identity", release, std::nullopt, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto self = *dir_ / ("identity-self-" + std::to_string(n));
        // The number advances here, after its use for the checker's side, so both files of a row
        // share it.
        auto client = *dir_ / ("identity-client-" + std::to_string(n++));
        fs::copy_file("/usr/bin/sleep", self, fs::copy_options::overwrite_existing);
        fs::copy_file("/usr/bin/sleep", client, fs::copy_options::overwrite_existing);
        // Both sides are signed with the row's chain, so chain comparison cannot be what refuses a
        // client; only its identity and the kind of chain vary.
        ASSERT_TRUE(codesign::Signer::sign(self, row.chain, "com.korvexvpn.KorvexHelperTool"));
        if (row.identity) {
            ASSERT_TRUE(codesign::Signer::sign(client, row.chain, *row.identity));
        } else {
            signWithoutIdentity(client, row.chain);
        }
        Program selfProgram(self);
        Program clientProgram(client);
        // The list names the app alone. Test programs are absent from it, so serving them under
        // the development chain comes from the check itself, and the release rows show that it
        // stops there.
        CodeSigningCheck check([](std::string_view) {}, selfProgram.pid(), {app});
        auto result = check.clientSigningMatchesHelper(clientProgram.pid());
        // A client with an unlisted identity, or none, is still validly signed: the refusal is the
        // value false and not an error.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, row.served);
    }
    // Blanks are not well formed, and that is tested before the program is read or a signature
    // written, so the shared "same-chain" file keeps its signature.
    EXPECT_FALSE(codesign::Signer::sign(*dir_ / "same-chain", development, "no blanks allowed"));
}

// The signature beside a client's program is the client's file: a FIFO or a
// device there, or a link to one, is refused at once without being read,
// and so is one too large to be a signature.
TEST_F(CodeSigningCheckTest, SignatureThatIsNoSmallRegularFileIsRefusedUnread) {
    const auto invalid = codesign::errorMessage(static_cast<int>(codesign::Status::signatureInvalid));
    struct Row {
        const char* name;
        std::function<void(const fs::path& signature)> make;
    };
    // The link to a good signature is refused as well, so it is the kind of file that counts and
    // not what it leads to. The last row is one byte over the limit, the smallest size that must
    // fail.
    const Row rows[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to a good signature", [](const fs::path& p) { fs::create_symlink(*dir_ / "same-chain.sig", p); }},
        {"larger than any signature", [](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << std::string(codesign::StaticCode::maximumSignatureSize + 1, '\0');
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto client = *dir_ / ("odd-signature-" + std::to_string(n++));
        fs::copy_file("/usr/bin/sleep", client, fs::copy_options::overwrite_existing);
        // The program's name is new, so nothing lies at the signature path yet; mkfifo and
        // create_symlink would fail on an existing file.
        row.make(codesign::Signer::signaturePath(client));
        Program program(client);
        // The checker's side is properly signed here, so the error can only come from the client's
        // signature file.
        auto outcome = check("self", program.pid());
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error().message, invalid);
    }
}

TEST_F(CodeSigningCheckTest, ClientThatExitedBeforeTheCheckIsRefused) {
    Program client(*dir_ / "same-chain");
    pid_t pid = client.pid();
    client.stop();
    // The signed file is still on disk; what is gone is the process, and that alone must be enough
    // to refuse.
    auto outcome = check("self", pid);
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().message,
              codesign::errorMessage(static_cast<int>(codesign::Status::noSuchCode)));
    // The client's steps end at its first call: self's eight, then two.
    EXPECT_EQ(outcome.lines.size(), 10u);
}

TEST_F(CodeSigningCheckTest, ChainsMatchOnlyWholeAndInOrder) {
    const auto& chain = *chainA_;
    ASSERT_EQ(chain.size(), 3u);
    // The leaf stays first in both variants, so a comparison that looked only at the leaf would
    // wrongly accept them.
    auto reordered = codesign::CertificateList{chain[0], chain[2], chain[1]};
    auto shorter = codesign::CertificateList{chain[0], chain[1]};
    EXPECT_TRUE(CodeSigningCheck::signingCertificatesEqual(chain, chain));
    EXPECT_FALSE(CodeSigningCheck::signingCertificatesEqual(chain, reordered));
    EXPECT_FALSE(CodeSigningCheck::signingCertificatesEqual(chain, shorter));
    // Two empty lists count as different. Otherwise two ad-hoc programs, which have no
    // certificates, would match each other.
    EXPECT_FALSE(CodeSigningCheck::signingCertificatesEqual({}, {}));
}

TEST_F(CodeSigningCheckTest, SignatureCarriesTheChainLeafFirst) {
    Program client(*dir_ / "same-chain");
    // Built without a pid for the checker's side, as the test calls the steps for the client
    // directly and never compares two sides.
    CodeSigningCheck check([](std::string_view) {});
    auto code = check.secStaticCode(client.pid());
    ASSERT_TRUE(code.has_value());
    auto certificates = check.codeSigningCertificates(*code);
    ASSERT_TRUE(certificates.has_value());
    // Equality covers order too, so the certificates read back from the signature must stand as
    // the chain lists them.
    EXPECT_EQ(*certificates, *chainA_);
    EXPECT_THAT((*certificates)[0].subject(), testing::HasSubstr("Team A Leaf"));
}

}  // namespace
