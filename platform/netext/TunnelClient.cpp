/*
 * Connects a program to the network-extension service over a Unix socket and turns its messages
 * into callbacks. send gives each request a number and files its handler in pending_ under it;
 * readLoop, on a thread of its own, finds the handler by the number in the reply. Messages with an
 * "event" field go to the event handler instead. When the connection ends, requests still waiting
 * get an error reply and the event handler gets "closed". The public requests build a message and
 * unpack its reply, and their completions run on the reader thread unless sending failed.
 */
#include "TunnelClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xpc/RuntimeDirectory.h"
#include "TunnelProtocolCoding.h"

namespace netext {

foundation::Expected<std::shared_ptr<TunnelClient>> TunnelClient::connect(std::string path) {
    if (path.empty()) path = (xpc::runtimeDirectory() / "netext.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its closing null, which the copy below includes. On Linux sun_path
    // holds 108 bytes, so a path of 107 characters passes and one of 108 is refused.
    if (path.size() >= sizeof(addr.sun_path)) return foundation::fail(foundation::Error("NSPOSIXErrorDomain", ENAMETOOLONG, path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // close may change errno, so it is read first.
        int code = errno;
        if (fd >= 0) ::close(fd);
        return foundation::fail(foundation::Error("NSPOSIXErrorDomain", code, "connect " + path + ": " + std::strerror(code)));
    }
    std::shared_ptr<TunnelClient> client(new TunnelClient(fd));
    // The service sends a fresh challenge once we passed its check; our
    // first message carries it back. A refused client reads the hang-up.
    auto challenge = client->channel_.receive(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    const foundation::Data* nonce = nullptr;
    if (challenge)
        if (auto it = challenge->find("challenge"); it != challenge->end()) nonce = it->second.toData();
    if (!nonce)
        return foundation::fail(foundation::Error("NSPOSIXErrorDomain", ECONNREFUSED,
                                                  "the network-extension service refused this client"));
    if (auto sent = client->channel_.send({{"command", "answer"}, {"challenge", *nonce}}); !sent)
        return foundation::fail(sent.error());
    std::weak_ptr<TunnelClient> weak = client;
    // The thread holds the client strongly while readLoop runs, so dropping the last outside
    // pointer does not end the connection; close does, by making receive fail.
    client->reader_ = std::thread([weak] {
        if (auto self = weak.lock()) self->readLoop();
    });
    return client;
}

TunnelClient::TunnelClient(int fd) : channel_(fd) {}

TunnelClient::~TunnelClient() {
    channel_.shutdown();
    if (reader_.joinable()) {
        // When the reader held the last reference, this destructor runs on the reader itself, and
        // a thread cannot join itself.
        if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
        else reader_.join();
    }
}

void TunnelClient::close() { channel_.shutdown(); }

void TunnelClient::setEventHandler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    eventHandler_ = std::move(handler);
}

void TunnelClient::send(foundation::Dictionary message, ReplyHandler handler) {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Filed before the send, as the reply may reach the reader thread before send returns. It
        // is a copy, because a failed send still calls the handler below.
        pending_[id] = handler;
    }
    message["id"] = id;
    if (auto sent = channel_.send(message); !sent) {
        {
            std::lock_guard lock(mutex_);
            pending_.erase(id);
        }
        handler({{"error", encodeError(sent.error())}});
    }
}

void TunnelClient::readLoop() {
    for (;;) {
        auto message = channel_.receive();
        if (!message) break;
        if (message->contains("event")) {
            EventHandler handler;
            {
                std::lock_guard lock(mutex_);
                handler = eventHandler_;
            }
            if (handler) handler(*message);
            continue;
        }
        auto id = message->find("id");
        auto number = id == message->end() ? std::nullopt : id->second.toInteger();
        if (!number) continue;
        ReplyHandler handler;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(*number);
            if (it == pending_.end()) continue;
            // Taken out under the lock but called after it, so that a handler may call send, which
            // takes the same mutex.
            handler = std::move(it->second);
            pending_.erase(it);
        }
        handler(*message);
    }
    std::map<std::int64_t, ReplyHandler> orphaned;
    {
        std::lock_guard lock(mutex_);
        orphaned.swap(pending_);
    }
    foundation::Dictionary hungUp = {{"error", encodeError(foundation::Error("NEVPNErrorDomain", 5, "The service hung up."))}};
    for (auto& [id, handler] : orphaned) handler(hungUp);
    EventHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = eventHandler_;
    }
    if (handler) handler({{"event", "closed"}});
}

void TunnelClient::startTunnel(const std::string& providerClass, const TunnelProviderProtocol& protocol,
                               const foundation::Dictionary& options, StartCompletion completion) {
    send({{"command", "start"}, {"providerClass", providerClass}, {"protocol", encodeProtocol(protocol)}, {"options", options}},
         [completion](const foundation::Dictionary& reply) {
             auto error = reply.find("error");
             if (error != reply.end() && error->second.toDictionary())
                 completion(decodeError(*error->second.toDictionary()));
             else
                 completion(std::nullopt);
         });
}

void TunnelClient::stopTunnel(std::function<void()> completion) {
    // Any reply completes the stop, an error included: when the service hangs up, the completion
    // runs just as after a normal answer.
    send({{"command", "stop"}}, [completion](const foundation::Dictionary&) {
        if (completion) completion();
    });
}

void TunnelClient::sendProviderMessage(const foundation::Data& message, MessageCompletion completion) {
    send({{"command", "message"}, {"data", message}}, [completion](const foundation::Dictionary& reply) {
        auto data = reply.find("data");
        if (data != reply.end() && data->second.toData()) completion(*data->second.toData());
        else completion(std::nullopt);
    });
}

void TunnelClient::status(StatusCompletion completion) {
    send({{"command", "status"}}, [completion](const foundation::Dictionary& reply) {
        auto status = reply.find("status");
        const std::string* text = status == reply.end() ? nullptr : status->second.toText();
        // The error reply of a failed send or a hang-up has no "status", so it reads as "invalid".
        completion(text ? *text : std::string("invalid"));
    });
}

void TunnelClient::statistics(std::function<void(std::optional<std::pair<std::uint64_t, std::uint64_t>>)> completion) {
    send({{"command", "statistics"}}, [completion](const foundation::Dictionary& reply) {
        auto received = reply.find("received");
        auto sent = reply.find("sent");
        // Both counts must be there as integers, or neither is reported. Received comes first in
        // the pair: received 1200 and sent 300 give (1200, 300).
        if (received == reply.end() || sent == reply.end() || !received->second.toInteger() ||
            !sent->second.toInteger()) {
            completion(std::nullopt);
            return;
        }
        completion(std::pair<std::uint64_t, std::uint64_t>(*received->second.toInteger(), *sent->second.toInteger()));
    });
}

}  // namespace netext
