/*
 * Runs a real listener and its clients inside one test process, over a socket in a temporary
 * directory. The fixture exports an echo helper on accepted connections and records them and their
 * invalidations under one mutex, which the helper client's log sink shares. Some tests go through
 * HelperClient; others write frames by hand on a raw socket to send what a regular client would
 * not, such as a missing or wrong challenge answer. Results arrive from other threads, so tests
 * wait on futures or poll with eventually.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "xpc/AppProtocol.h"
#include "xpc/HelperClient.h"
#include "xpc/HelperProtocol.h"
#include "xpc/Listener.h"
#include "xpc/RuntimeDirectory.h"
#include "xpc/testing/RawFrames.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xpc::testing::kindOf;
using xpc::testing::readFrame;

// Answers each request with its command word, after one log line to the
// calling connection; "silent" gets no reply, "twice" two.
class EchoHelper final : public xpc::HelperProtocol {
public:
    // The log line goes out on the calling connection before the reply, an order the first test
    // checks. An archive that cannot be read, or an empty array, yields the word "?".
    void connectWithPathsWithPathsData(foundation::Data, foundation::Data arguments,
                                       std::function<void(foundation::ArchiveArray)> completion) override {
        auto root = foundation::KeyedUnarchiver::unarchivedObject(
            arguments, {"NSArray", "NSString"});
        std::string word = root && root->toArray() && !root->toArray()->empty()
                               ? *root->toArray()->front().toText()
                               : "?";
        xpc::AppProtocolProxy(xpc::Connection::current()).logWithStdErr("handling " + word);
        if (word == "silent") return;
        completion({word});
        if (word == "twice") completion({"again"});
    }
};

int rawConnect() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, xpc::socketPath("TestService").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Four length bytes, highest first, then the archive, as readFrame expects: a body of 300 bytes
// gets the prefix 00 00 01 2c.
std::string frame(const foundation::ArchiveValue& message) {
    auto bytes = foundation::KeyedArchiver::archivedData(message).value();
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    out.append(bytes.begin(), bytes.end());
    return out;
}


// True when the other end hangs up having sent nothing but its challenge.
bool endsWithoutReply(int fd) {
    while (auto message = readFrame(fd))
        if (kindOf(*message) != "challenge") return false;
    return true;
}

// The word is archived twice: first as the array the helper unpacks, then, as plain data beside
// empty paths data, within the message frame.
std::string invoke(const std::string& word) {
    auto words = foundation::KeyedArchiver::archivedData(foundation::ArchiveArray{word}).value();
    return frame(foundation::ArchiveDictionary{
        {"kind", "invoke"}, {"selector", std::string(xpc::HelperProtocol::connectWithPathsSelector)},
        {"id", 1}, {"arguments", foundation::ArchiveArray{foundation::Data{}, words}}});
}

// Echoes the challenge bytes unchanged, which the service wants before it serves a call on that
// socket.
std::string answer(const foundation::ArchiveDictionary& challenge) {
    return frame(foundation::ArchiveDictionary{{"kind", "answer"}, {"challenge", *challenge.at("challenge").toData()}});
}

bool writeAll(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart. The variable has to be set before
        // forMachService, which reads it to place the socket, and before a client connects.
        dir_ = fs::temp_directory_path() / ("korvex-xpc-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        auto listener = xpc::Listener::forMachService("TestService");
        ASSERT_TRUE(listener.has_value()) << listener.error().localizedDescription();
        listener_ = std::move(*listener);
        // Everything is configured before resume, since messages can arrive from then on. The
        // connection is also recorded before it, so a test that has had a reply finds it in
        // accepted_.
        listener_->setDelegate([this](const std::shared_ptr<xpc::Connection>& connection) {
            connection->setExportedInterface(xpc::HelperProtocol::interface());
            connection->setExportedObject(xpc::HelperProtocol::exported(helper_));
            connection->setRemoteObjectInterface(xpc::AppProtocol::interface());
            connection->setInvalidationHandler([this] {
                std::lock_guard lock(mutex_);
                ++invalidations_;
            });
            {
                std::lock_guard lock(mutex_);
                accepted_.push_back(connection);
            }
            connection->resume();
            return true;
        });
        listener_->resume();
    }
    void TearDown() override {
        // Destroying the listener waits for running delegates, so accepted_ can no longer grow
        // when it is copied below.
        listener_.reset();
        // The accepted connections' handlers point into this fixture: end them
        // all and wait for their handlers before the fixture goes away.
        std::vector<std::shared_ptr<xpc::Connection>> accepted;
        {
            std::lock_guard lock(mutex_);
            accepted = accepted_;
        }
        for (auto& connection : accepted) connection->invalidate();
        // At least, not exactly: a test may have cleared accepted_ after its connections were
        // already counted.
        EXPECT_TRUE(eventually([&] { return invalidations_ >= static_cast<int>(accepted.size()); }));
        ::unsetenv("KORVEX_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    // The listener lives in this process, so its user replaces the root requirement. A log vector
    // passed in is written under mutex_ and has to outlive the client.
    std::shared_ptr<xpc::HelperClient> client(std::vector<std::string>* log = nullptr) {
        xpc::HelperClient::Options options;
        options.machServiceName = "TestService";
        options.requiredPeerUid = ::getuid();
        options.timeout = 20s;
        options.log = [this, log](std::string_view line) {
            std::lock_guard lock(mutex_);
            if (log) log->emplace_back(line);
        };
        auto made = xpc::HelperClient::connect(options);
        EXPECT_TRUE(made.has_value());
        return made ? *made : nullptr;
    }

    foundation::Expected<foundation::ArchiveArray> call(xpc::HelperClient& c,
                                                         std::vector<std::string> request) {
        std::promise<foundation::Expected<foundation::ArchiveArray>> promise;
        auto future = promise.get_future();
        c.send(std::move(request), [&](auto reply) { promise.set_value(std::move(reply)); });
        // Ten seconds is below the client's own 20 s timeout, so a missing reply fails here. get()
        // then still blocks until the completion has run, which keeps the promise it refers to
        // alive.
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    // Polls up to 1000 times, 5 ms apart, so for about five seconds. The predicate runs with
    // mutex_ held and must not lock it again.
    template <class Predicate>
    bool eventually(Predicate predicate) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (predicate()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    fs::path dir_;
    std::shared_ptr<EchoHelper> helper_ = std::make_shared<EchoHelper>();
    std::unique_ptr<xpc::Listener> listener_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<xpc::Connection>> accepted_;
    int invalidations_ = 0;
};

TEST_F(ConnectionTest, CallReachesTheExportedObjectAndTheReplyComesBackAfterItsLogLine) {
    std::vector<std::string> log;
    auto c = client(&log);
    auto reply = call(*c, {"getVersion"});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, foundation::ArchiveArray{"getVersion"});
    std::lock_guard lock(mutex_);
    EXPECT_EQ(log, std::vector<std::string>{"handling getVersion"});
    ASSERT_EQ(accepted_.size(), 1u);
    EXPECT_EQ(accepted_[0]->processIdentifier(), ::getpid());
    EXPECT_EQ(accepted_[0]->effectiveUserIdentifier(), ::getuid());
    EXPECT_EQ(fs::status(xpc::socketPath("TestService")).permissions() & fs::perms::all,
              fs::perms(0666));
}

TEST_F(ConnectionTest, ReplyBlockRunsOnceAndPendingRepliesFailWhenThePeerGoes) {
    auto c = client();
    // The helper completes twice for this word; the second result must neither reach the caller
    // nor break the connection.
    auto first = call(*c, {"twice"});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, foundation::ArchiveArray{"twice"});
    EXPECT_TRUE(call(*c, {"next"}).has_value()) << "the connection survives a second reply";

    std::promise<foundation::Expected<foundation::ArchiveArray>> promise;
    auto future = promise.get_future();
    int calls = 0;
    c->send({"silent"}, [&](auto reply) {
        if (++calls == 1) promise.set_value(std::move(reply));
    });
    ASSERT_TRUE(eventually([&] { return accepted_.size() == 1; }));
    {
        std::lock_guard lock(mutex_);
        // The helper does not answer this word, so within the 10 s wait below an error can come
        // only from ending the connection, as the client's own timeout is 20 s.
        accepted_[0]->invalidate();
    }
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get().has_value());
    EXPECT_FALSE(call(*c, {"after"}).has_value());
}

TEST_F(ConnectionTest, HangUpInvalidatesTheOtherEndOnce) {
    auto c = client();
    ASSERT_TRUE(call(*c, {"hello"}).has_value());
    c->invalidate();
    c.reset();
    EXPECT_TRUE(eventually([&] { return invalidations_ == 1; }));
    // A weak pointer watches the service's connection after the fixture drops its own reference,
    // so expiry proves that nothing else still holds it.
    std::weak_ptr<xpc::Connection> served;
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(accepted_.size(), 1u);
        served = accepted_.front();
        accepted_.clear();
    }
    // Gone with its last reference, its queue and reader have ended: nothing of it can run again.
    EXPECT_TRUE(eventually([&] { return served.expired(); }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(invalidations_, 1);
}

TEST_F(ConnectionTest, MalformedMessagesAreDroppedOrEndTheConnection) {
    auto raw = xpc::Connection::connectToService("TestService");
    ASSERT_TRUE(raw.has_value());
    // A deliberately false description of the service: one selector it does not export, and its
    // real one with a single text where two data arguments are expected.
    xpc::Interface wide{"Wide", {{"unknown:", {{foundation::ArchiveValue::Type::Text}, false}},
                                 {std::string(xpc::HelperProtocol::connectWithPathsSelector),
                                  {{foundation::ArchiveValue::Type::Text}, true}}}};
    (*raw)->setRemoteObjectInterface(wide);
    (*raw)->resume();
    (*raw)->send("unknown:", {"x"});
    (*raw)->send(std::string(xpc::HelperProtocol::connectWithPathsSelector), {"wrong kind"},
                 [](auto) {});
    auto c = client();
    EXPECT_TRUE(call(*c, {"still serving"}).has_value());

    // A length beyond the limit: the helper's end gives up on that stream only.
    int before = invalidations_;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, xpc::socketPath("TestService").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Read as a length, this is 4294967295 bytes, and no body follows.
    const unsigned char header[4] = {0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(::write(fd, header, 4), 4);
    EXPECT_TRUE(eventually([&] { return invalidations_ == before + 1; }));
    EXPECT_TRUE(endsWithoutReply(fd)) << "closed by the other end";
    ::close(fd);
    EXPECT_TRUE(call(*c, {"still serving"}).has_value());
}

TEST_F(ConnectionTest, ServiceEndsClientsThatDoNotAnswerItsChallengeInTime) {
    struct Row {
        const char* name;
        std::function<std::string(const foundation::ArchiveDictionary& challenge)> sends;
    };
    // The explicit size in the second row keeps the zero bytes, which would otherwise end the
    // string at once. In the third, nine bytes are the length prefix and five bytes of the body,
    // so the frame stays incomplete after a correct answer.
    const Row rows[] = {
        {"nothing", [](auto&) { return std::string(); }},
        {"half a length prefix", [](auto&) { return std::string("\0\0", 2); }},
        {"the answer, then half a frame", [](auto& c) { return answer(c) + invoke("late").substr(0, 9); }},
        {"a call without the answer", [](auto&) { return invoke("unanswered"); }},
        {"a wrong answer", [](auto&) {
             return frame(foundation::ArchiveDictionary{{"kind", "answer"}, {"challenge", foundation::Data(32, 7)}}) +
                    invoke("guessed");
         }},
    };
    std::vector<std::future<bool>> ended;
    for (const auto& row : rows) {
        // Run side by side, so their waits overlap rather than add up. The threads refer to rows,
        // which outlives the futures: a future from async waits for its thread when destroyed.
        ended.push_back(std::async(std::launch::async, [&row] {
            int fd = rawConnect();
            auto challenge = fd >= 0 ? readFrame(fd) : std::nullopt;
            bool ok = challenge && kindOf(*challenge) == "challenge" && writeAll(fd, row.sends(*challenge)) &&
                      endsWithoutReply(fd);
            if (fd >= 0) ::close(fd);
            return ok;
        }));
    }
    // A good client is served while those wait out their time.
    auto c = client();
    EXPECT_TRUE(call(*c, {"served meanwhile"}).has_value());
    for (std::size_t i = 0; i < ended.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_EQ(ended[i].wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(ended[i].get());
    }
    EXPECT_TRUE(call(*c, {"still served"}).has_value());
}

TEST_F(ConnectionTest, MessagesFromAnotherProcessThanThePinnedOneAreRefused) {
    // Pinned to this process; its child holds the same socket and answers.
    int fd = rawConnect();
    ASSERT_GE(fd, 0);
    auto challenge = readFrame(fd);
    ASSERT_TRUE(challenge.has_value());
    pid_t child = ::fork();
    // Same descriptor, same user and a right answer: what differs is the sender's process id,
    // which the kernel attaches to the message. _exit leaves without running the parent's fixture
    // clean-up.
    if (child == 0) ::_exit(writeAll(fd, answer(*challenge) + invoke("from the child")) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(endsWithoutReply(fd));
    ::close(fd);

    // The same from this process is served.
    fd = rawConnect();
    challenge = readFrame(fd);
    ASSERT_TRUE(challenge.has_value());
    ASSERT_TRUE(writeAll(fd, answer(*challenge) + invoke("from the pinned process")));
    // The helper's log line comes before the reply, so frames of other kinds are skipped.
    auto reply = readFrame(fd);
    while (reply && kindOf(*reply) != "reply") reply = readFrame(fd);
    ASSERT_TRUE(reply.has_value());
    ::close(fd);
}

TEST_F(ConnectionTest, EachUserHoldsAtMostSixteenConnections) {
    std::vector<int> held;
    // Reading the challenge shows that the service has accepted the connection and taken its slot;
    // answering keeps it from being closed for silence during the test.
    for (std::size_t i = 0; i < xpc::ConnectionLimit::perUser; ++i) {
        held.push_back(rawConnect());
        auto challenge = readFrame(held.back());
        ASSERT_TRUE(challenge.has_value()) << "connection " << i;
        ASSERT_TRUE(writeAll(held.back(), answer(*challenge)));
    }
    int refused = rawConnect();
    EXPECT_FALSE(readFrame(refused).has_value()) << "closed without even a challenge";
    ::close(refused);
    EXPECT_EQ(listener_->limit().openFor(::getuid()), xpc::ConnectionLimit::perUser);

    ::close(held.back());
    held.pop_back();
    // The slot is given back when the service notices the hang-up, not at close, hence the
    // polling.
    EXPECT_TRUE(eventually([&] { return listener_->limit().openFor(::getuid()) < xpc::ConnectionLimit::perUser; }));
    auto c = client();
    EXPECT_TRUE(call(*c, {"a slot came free"}).has_value());
    for (int fd : held) ::close(fd);
}

TEST_F(ConnectionTest, SuspendedListenerLeavesConnectionsQueuedUntilResumed) {
    // The socket goes on listening while nobody accepts, so the kernel queues the connection and
    // connect succeeds.
    listener_->suspend();
    auto c = client();
    ASSERT_NE(c, nullptr) << "the socket still takes the connection";
    std::promise<foundation::Expected<foundation::ArchiveArray>> promise;
    auto future = promise.get_future();
    c->send({"queued"}, [&](auto reply) { promise.set_value(std::move(reply)); });
    // No answer within 100 ms and no delegate call show that the request is held in the queue; the
    // resume below must then serve it.
    EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(accepted_.empty());
    }
    listener_->resume();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get().has_value());
}

TEST_F(ConnectionTest, ClientRefusesAServiceSocketHeldByAnotherUser) {
    xpc::HelperClient::Options options;
    options.machServiceName = "TestService";
    // Any id but the real one will do: the service's socket belongs to getuid(), so connect itself
    // has to return an error.
    options.requiredPeerUid = ::getuid() + 1;
    EXPECT_FALSE(xpc::HelperClient::connect(options).has_value());
}

}  // namespace
