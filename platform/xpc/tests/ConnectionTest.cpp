#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers each request with its command word, after one log line to the
// calling connection; "silent" gets no reply, "twice" two.
class EchoHelper final : public xpc::HelperProtocol {
public:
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

class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvex-xpc-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("KORVEX_RUNTIME_DIR", dir_.c_str(), 1);
        auto listener = xpc::Listener::forMachService("TestService");
        ASSERT_TRUE(listener.has_value()) << listener.error().localizedDescription();
        listener_ = std::move(*listener);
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
        listener_.reset();
        // The accepted connections' handlers point into this fixture: end them
        // all and wait for their handlers before the fixture goes away.
        std::vector<std::shared_ptr<xpc::Connection>> accepted;
        {
            std::lock_guard lock(mutex_);
            accepted = accepted_;
        }
        for (auto& connection : accepted) connection->invalidate();
        EXPECT_TRUE(eventually([&] { return invalidations_ >= static_cast<int>(accepted.size()); }));
        ::unsetenv("KORVEX_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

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
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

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
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(invalidations_, 1);
}

TEST_F(ConnectionTest, MalformedMessagesAreDroppedOrEndTheConnection) {
    auto raw = xpc::Connection::connectToService("TestService");
    ASSERT_TRUE(raw.has_value());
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
    const unsigned char header[4] = {0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(::write(fd, header, 4), 4);
    EXPECT_TRUE(eventually([&] { return invalidations_ == before + 1; }));
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "closed by the other end";
    ::close(fd);
    EXPECT_TRUE(call(*c, {"still serving"}).has_value());
}

TEST_F(ConnectionTest, SuspendedListenerLeavesConnectionsQueuedUntilResumed) {
    listener_->suspend();
    auto c = client();
    ASSERT_NE(c, nullptr) << "the socket still takes the connection";
    std::promise<foundation::Expected<foundation::ArchiveArray>> promise;
    auto future = promise.get_future();
    c->send({"queued"}, [&](auto reply) { promise.set_value(std::move(reply)); });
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
    options.requiredPeerUid = ::getuid() + 1;
    EXPECT_FALSE(xpc::HelperClient::connect(options).has_value());
}

}  // namespace
