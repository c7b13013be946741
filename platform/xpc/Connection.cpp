/*
 * Carries calls and replies between two processes over one socket. A detached reader thread turns
 * frames into messages and hands them to deliver, which matches replies to waiting handlers by id
 * and puts calls on the serial queue, where the exported handler runs. Outgoing messages hold
 * writeMutex_ for a whole frame, while mutex_ guards the handlers, pending replies and held calls;
 * where both are needed, writeMutex_ is taken first. A service sends its challenge before its
 * reader starts, and a client keeps its calls in held_ until it has answered. A failed read or
 * write ends in invalidate.
 */
#include "xpc/Connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "xpc/Challenge.h"
#include "xpc/FrameReader.h"
#include "xpc/RuntimeDirectory.h"

namespace xpc {

// Shared by the connection and its reader thread and closed by whichever lets go last, so the
// descriptor number cannot be reused for another file while the reader still waits on it.
struct Connection::Socket {
    int fd;
    explicit Socket(int f) : fd(f) {}
    ~Socket() { ::close(fd); }
};

namespace {

// Set around each run of an exported handler on this thread; weak, so it does not keep the
// connection alive.
thread_local std::weak_ptr<Connection> currentConnection;

foundation::Error error(std::int64_t code, std::string text) {
    return foundation::Error(std::string(ErrorDomain), code, text);
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // May take only part of the buffer, hence the loop. MSG_NOSIGNAL makes a write to a closed
        // peer fail with an error instead of raising SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

const foundation::AllowedClasses kMessageClasses = {
    std::string(foundation::archiveclass::dictionary), std::string(foundation::archiveclass::array),
    std::string(foundation::archiveclass::string), std::string(foundation::archiveclass::number),
    std::string(foundation::archiveclass::data)};

}  // namespace

Connection::Connection(int fd, Role role)
    : socket_(std::make_shared<Socket>(fd)), role_(role), queue_("xpc.connection") {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these at connect or listen, so for a client they describe the process
    // that listens. On failure pid_ stays 0 and uid_ stays the largest uid_t value.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        pid_ = credentials.pid;
        uid_ = credentials.uid;
    }
    // A plain end neither sends a challenge nor waits for one, so its calls go out at once.
    awaitingChallenge_ = role == Role::client;
}

std::shared_ptr<Connection> Connection::adopt(int fd) {
    return std::shared_ptr<Connection>(new Connection(fd, Role::plain));
}

std::shared_ptr<Connection> Connection::accepted(int fd, std::shared_ptr<const codesign::PeerProcess> peer,
                                                 ConnectionLimit::Slot slot) {
    std::shared_ptr<Connection> connection(new Connection(fd, Role::service));
    if (peer) connection->pid_ = peer->pid();
    connection->peer_ = std::move(peer);
    connection->slot_ = std::move(slot);
    return connection;
}

foundation::Expected<std::shared_ptr<Connection>> Connection::connectToService(
    std::string_view machServiceName) {
    return connectToPath(socketPath(machServiceName));
}

foundation::Expected<std::shared_ptr<Connection>> Connection::connectToPath(
    const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path, so that the zeroed struct leaves a
    // terminating NUL: with 108 bytes, 107 characters still fit.
    if (path.native().size() >= sizeof address.sun_path)
        return foundation::fail(error(ConnectionRefused, "socket path too long"));
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return foundation::fail(error(ConnectionRefused, std::strerror(errno)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Kept because close may overwrite errno before the message is built.
        int saved = errno;
        ::close(fd);
        return foundation::fail(error(ConnectionRefused, path.string() + ": " + std::strerror(saved)));
    }
    return std::shared_ptr<Connection>(new Connection(fd, Role::client));
}

// Leaves closing to the last holder of the Socket. The woken reader finds its weak pointer empty
// and returns, which drops its share.
Connection::~Connection() {
    invalid_.store(true);
    ::shutdown(socket_->fd, SHUT_RDWR);
}

void Connection::setExportedInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(interface);
}

void Connection::setExportedObject(Handler handler) {
    std::lock_guard lock(mutex_);
    exported_ = std::move(handler);
}

void Connection::setRemoteObjectInterface(Interface interface) {
    std::lock_guard lock(mutex_);
    remoteInterface_ = std::move(interface);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    invalidationHandler_ = std::move(handler);
}

void Connection::resume() {
    {
        std::lock_guard lock(mutex_);
        // A second reader on the same stream would take bytes out of the first one's frames.
        if (resumed_) return;
        resumed_ = true;
    }
    foundation::Data nonce;
    if (role_ == Role::service) {
        // Judging needs a pinned peer; a connection resumed without one
        // cannot be served.
        nonce = challenge::fresh();
        // Without a peer, a nonce or a sent challenge the connection ends before a reader exists,
        // so nothing the client wrote is delivered.
        if (!peer_ || nonce.empty() ||
            !write(foundation::ArchiveDictionary{{"kind", "challenge"}, {"challenge", nonce}})) {
            invalidate();
            return;
        }
    }
    std::thread(&Connection::readLoop, this, weak_from_this(), socket_, peer_, std::move(nonce)).detach();
}

// Holds only the socket, so a connection nobody holds can end while its
// reader still waits; shutdown() in the destructor wakes it.
void Connection::readLoop(std::weak_ptr<Connection> weak, std::shared_ptr<Socket> socket,
                          std::shared_ptr<const codesign::PeerProcess> peer, foundation::Data nonce) {
    FrameReader reader(socket->fd, std::move(peer));
    // The answer to the challenge is due within one frame time of sending it.
    std::optional<FrameReader::Clock::time_point> deadline;
    if (!nonce.empty()) deadline = FrameReader::Clock::now() + FrameReader::frameTime;
    for (;;) {
        auto payload = reader.read(maximumMessageSize, deadline);
        // Locked anew after each frame and dropped at the end of the pass, so the reader owns the
        // connection only while it handles a message.
        auto self = weak.lock();
        if (!self) return;
        if (!payload) {
            if (self->role_ == Role::service)
                foundation::trace("xpc: ended a connection: {}", payload.error().localizedDescription());
            self->invalidate();
            return;
        }
        auto message = foundation::KeyedUnarchiver::unarchivedObject(*payload, kMessageClasses);
        // deliver dereferences toDictionary() without a test and relies on this one.
        if (!message || !message->toDictionary()) {
            self->invalidate();
            return;
        }
        // A non-empty nonce means the answer is still owed. The first message is used up here and
        // never reaches deliver; clearing the nonce lets later messages through, and dropping the
        // deadline lets the connection stay idle between frames.
        if (!nonce.empty()) {
            const auto& fields = *message->toDictionary();
            auto kind = fields.find("kind");
            auto answer = fields.find("challenge");
            bool answered = kind != fields.end() && kind->second.toText() && *kind->second.toText() == "answer" &&
                            answer != fields.end() && answer->second.toData() &&
                            challenge::matches(*answer->second.toData(), nonce);
            if (!answered) {
                foundation::trace("xpc: ended a connection whose first message does not answer its challenge");
                self->invalidate();
                return;
            }
            nonce.clear();
            deadline.reset();
            continue;
        }
        self->deliver(std::move(*message));
    }
}

void Connection::deliver(foundation::ArchiveValue message) {
    const auto& fields = *message.toDictionary();
    // A missing or mistyped field reads as empty text, id 0 or no arguments. Id 0 means that no
    // reply is wanted, as nextId_ starts at 1.
    auto text = [&](const char* key) {
        auto it = fields.find(key);
        return it != fields.end() && it->second.toText() ? *it->second.toText() : std::string();
    };
    auto id = [&] {
        auto it = fields.find("id");
        return it != fields.end() ? it->second.toInteger().value_or(0) : 0;
    }();
    foundation::ArchiveArray arguments;
    if (auto it = fields.find("arguments"); it != fields.end() && it->second.toArray())
        arguments = *it->second.toArray();
    auto kind = text("kind");

    if (kind == "challenge") {
        if (role_ == Role::client) {
            if (auto it = fields.find("challenge"); it != fields.end() && it->second.toData())
                answerChallenge(*it->second.toData());
        }
        return;
    }
    if (kind == "reply") {
        ReplyHandler handler;
        {
            // Taking the entry out under the lock means a second reply with the same id finds
            // nothing, and of a reply and invalidate only the one that gets here first calls the
            // handler.
            std::lock_guard lock(mutex_);
            auto it = pending_.find(id);
            if (it == pending_.end()) return;
            handler = std::move(it->second);
            pending_.erase(it);
        }
        queue_.async([handler = std::move(handler), arguments = std::move(arguments)]() mutable {
            handler(std::move(arguments));
        });
        return;
    }
    if (kind != "invoke") return;
    auto selector = text("selector");
    {
        // Checked on the reader thread before anything is queued. A refused call is dropped
        // without a reply, and the connection stays open.
        std::lock_guard lock(mutex_);
        if (!exported_ || !exportedInterface_.accepts(selector, arguments, id != 0)) {
            foundation::trace("xpc: dropped a call of {} that the exported interface does not take",
                              selector);
            return;
        }
    }
    queue_.async([self = shared_from_this(), selector = std::move(selector),
                  arguments = std::move(arguments), id]() mutable {
        Handler handler;
        {
            // Copied under the lock but called outside it, so the handler may use send or the
            // setters, which lock the same non-recursive mutex.
            std::lock_guard lock(self->mutex_);
            handler = self->exported_;
        }
        if (!handler || self->invalid_.load()) return;
        Reply reply;
        if (id != 0) {
            // Shared by all copies of the reply block, so only the first use sends. The block
            // holds the connection weakly, and a handler that stores it does not prolong the
            // connection.
            auto once = std::make_shared<std::atomic<bool>>(false);
            reply = [weak = std::weak_ptr<Connection>(self), id, once](foundation::ArchiveArray r) {
                if (once->exchange(true)) return;
                if (auto connection = weak.lock()) connection->sendReply(id, std::move(r));
            };
        }
        currentConnection = self;
        handler(selector, std::move(arguments), std::move(reply));
        currentConnection.reset();
    });
}

void Connection::answerChallenge(const foundation::Data& challenge) {
    // Under the write lock, so no call can overtake the answer.
    std::lock_guard writing(writeMutex_);
    std::vector<foundation::ArchiveValue> held;
    {
        // Clearing the flag and taking the held calls in one step leaves no gap: a concurrent send
        // either put its call in held_ before this, or sees the flag clear and then waits for
        // writeMutex_ until the answer and the held calls are out. A repeated challenge finds the
        // flag clear and is ignored.
        std::lock_guard lock(mutex_);
        if (!awaitingChallenge_) return;
        awaitingChallenge_ = false;
        held.swap(held_);
    }
    bool ok = writeLocked(foundation::ArchiveDictionary{{"kind", "answer"}, {"challenge", challenge}});
    // Nothing more is written after a failure, since a partly sent frame would make the other end
    // misread every later length.
    for (const auto& message : held) ok = ok && writeLocked(message);
    if (!ok) queue_.async([self = shared_from_this()] { self->invalidate(); });
}

bool Connection::write(const foundation::ArchiveValue& message) {
    std::lock_guard lock(writeMutex_);
    return writeLocked(message);
}

// The caller holds writeMutex_: header and body are separate sends, and another frame between them
// would break the stream. A 300-byte archive gets the header bytes 0, 0, 1, 44. One over the
// maximum is refused before any byte goes out, as the other end's reader would refuse it.
bool Connection::writeLocked(const foundation::ArchiveValue& message) {
    auto bytes = foundation::KeyedArchiver::archivedData(message);
    if (!bytes || bytes->size() > maximumMessageSize) return false;
    std::uint32_t size = static_cast<std::uint32_t>(bytes->size());
    std::uint8_t header[4] = {static_cast<std::uint8_t>(size >> 24),
                              static_cast<std::uint8_t>(size >> 16),
                              static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    return writeAll(socket_->fd, header, sizeof header) &&
           writeAll(socket_->fd, bytes->data(), bytes->size());
}

void Connection::sendReply(std::int64_t id, foundation::ArchiveArray reply) {
    if (invalid_.load()) return;
    foundation::ArchiveDictionary message{{"kind", "reply"}, {"id", id}, {"arguments", std::move(reply)}};
    if (!write(message)) invalidate();
}

void Connection::send(const std::string& selector, foundation::ArchiveArray arguments,
                      ReplyHandler replyHandler) {
    std::int64_t id = 0;
    bool accepted;
    {
        // invalidate sets invalid_ before it swaps pending_ under this lock. A handler added here
        // is therefore either swept up by that swap or not added at all.
        std::lock_guard lock(mutex_);
        accepted = !invalid_.load() &&
                   remoteInterface_.accepts(selector, arguments, static_cast<bool>(replyHandler));
        if (accepted && replyHandler) {
            // Registered before the message is written, so that a fast reply cannot arrive ahead
            // of its entry.
            id = nextId_++;
            pending_.emplace(id, replyHandler);
        }
    }
    if (!accepted) {
        if (replyHandler) {
            auto why = invalid_.load() ? error(ConnectionInvalid, "connection invalidated")
                                       : error(ConnectionInvalid, "not in the remote interface: " + selector);
            // Goes through the queue like other replies, so send does not run the handler inside
            // its caller.
            queue_.async([replyHandler, why] { replyHandler(foundation::fail(why)); });
        }
        return;
    }
    foundation::ArchiveDictionary message{
        {"kind", "invoke"}, {"selector", selector}, {"id", id}, {"arguments", std::move(arguments)}};
    {
        std::lock_guard lock(mutex_);
        // A held call already has its id and pending entry, so its handler is reached by the reply
        // or by invalidate like that of a written call.
        if (awaitingChallenge_) {
            held_.emplace_back(std::move(message));
            return;
        }
    }
    if (!write(message)) invalidate();
}

void Connection::invalidate() {
    // Only the first caller gets past this. The shared_from_this() below needs a living owner, so
    // the destructor cannot use this method.
    if (invalid_.exchange(true)) return;
    ::shutdown(socket_->fd, SHUT_RDWR);
    std::map<std::int64_t, ReplyHandler> pending;
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_);
        handler = std::move(invalidationHandler_);
        invalidationHandler_ = nullptr;
        held_.clear();
        slot_.reset();
    }
    // Runs after the calls already queued, which see invalid_ and return without reaching the
    // exported handler. Clearing exported_ at the end breaks the cycle that arises when that
    // handler owns something holding this connection.
    queue_.async([self = shared_from_this(), pending = std::move(pending),
                  handler = std::move(handler)] {
        for (const auto& [id, replyHandler] : pending)
            replyHandler(foundation::fail(error(ConnectionInvalid, "connection invalidated")));
        if (handler) handler();
        std::lock_guard lock(self->mutex_);
        self->exported_ = nullptr;
    });
}

std::shared_ptr<Connection> Connection::current() { return currentConnection.lock(); }

}  // namespace xpc
