/*
 * Vets incoming connections, keeps the accepted ones alive and turns each request's archived words
 * into a firewall task or a version reply. resume() installs the delegate that leads to
 * shouldAcceptNewConnection(); the invalidation handler set there leads to
 * connectionInvalidated(), whose result readyToQuit() reads. mutex_ guards connections_ and
 * shouldQuit_, while unloaded_ is atomic. A shared_ptr must own the object before resume(),
 * because the callbacks lock weak_from_this() and refuse every client when that is empty.
 */
#include "Helper.h"

#include <cctype>

#include "HelperCommand.h"
#include "codesign/CodeSigningCheck.h"
#include "foundation/KeyedUnarchiver.h"
#include "xpc/AppProtocol.h"
#include "xpc/Deadline.h"

namespace korvex {

namespace {

// A value that is present but not text counts as missing and gives the fallback.
std::string infoText(const foundation::Dictionary& info, const char* key, const char* fallback) {
    auto it = info.find(key);
    return it != info.end() && it->second.toText() ? *it->second.toText() : fallback;
}

foundation::ArchiveArray status(int value) { return {value}; }

// An address for grep's pattern: one line, no blanks (a line break would add
// a second, empty pattern that matches everything).
bool usableAddress(const std::string& address) {
    if (address.empty()) return false;
    // The casts matter: the cctype functions are undefined for negative values, which bytes above
    // 0x7F become where char is signed.
    for (char c : address)
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)))
            return false;
    return true;
}

}  // namespace

// The returned closure holds its own copies of the logger and pid, so it may outlive the
// arguments. A timeout, a missing peer and a failed check all end in false.
Helper::ClientCheck Helper::codeSigningCheck(const foundation::Logger& logger, pid_t self) {
    return [logger, self](const xpc::Connection& connection) {
        using Verdict = codesign::CodeSigningCheck::Result<bool>;
        // Work left past the deadline keeps the connection, and so its user's slot.
        auto verdict = xpc::within<Verdict>(
            xpc::clientCheckDeadline, [self, peer = connection.peer(), held = connection.shared_from_this()] {
                codesign::CodeSigningCheck check({}, self, {std::string(codesign::identity::app)});
                return peer ? check.clientSigningMatchesHelper(*peer) : check.clientNotFound();
            });
        // An empty result means the deadline passed; turning it into an error sends it down the
        // same refusing path as a failed check.
        auto matches = verdict ? std::move(*verdict)
                               : Verdict(std::unexpected(codesign::CodesignCheckError{"the check did not end in time"}));
        // A verdict without an error can still be false, which refuses the client without the
        // failure lines below.
        if (matches) return *matches;
        logger.info("@Helper Code signing check failed with error");
        foundation::Log::trace("Code signing check failed with error");
        logger.error("Code signing check failed with error: {}", matches.error().message);
        return false;
    };
}

// Members are initialized in declaration order, and this relies on it: info is copied and read for
// the logger before runner_ takes it by move, and logger_ exists before the default check copies
// it. An empty check selects the code-signing one.
Helper::Helper(std::unique_ptr<xpc::Listener> listener, HelperSettings settings,
               foundation::Dictionary info, ClientCheck check)
    : listener_(std::move(listener)),
      info_(info),
      logger_(infoText(info, "CFBundleIdentifier", ""), "HelperTOOL"),
      check_(check ? std::move(check) : codeSigningCheck(logger_)),
      runner_(std::move(settings), std::move(info)) {
    say("@Helper Init");
}

Helper::~Helper() { listener_->suspend(); }

void Helper::say(std::string_view line) const {
    foundation::Log::trace(line);
    // Passed as an argument, not as the format, so braces in the line stay literal.
    logger_.info("{}", line);
}

void Helper::resume() {
    // The helper owns the listener, so a strong pointer in the delegate would form a cycle and
    // keep both alive.
    listener_->setDelegate([weak = weak_from_this()](const std::shared_ptr<xpc::Connection>& c) {
        auto self = weak.lock();
        return self && self->shouldAcceptNewConnection(c);
    });
    listener_->resume();
}

bool Helper::shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) {
    say("@Helper listener(_ listener: NSXPCListener");
    if (!check_(*connection)) {
        say("@Helper self.isValid(connection false");
        return false;
    }
    say("@Helper self.isValid(connection YES");
    connection->setRemoteObjectInterface(xpc::AppProtocol::interface());
    connection->setExportedInterface(xpc::HelperProtocol::interface());
    connection->setExportedObject(xpc::HelperProtocol::exported(weak_from_this()));
    // The raw pointer is only a key to compare with the list; it is not dereferenced.
    connection->setInvalidationHandler(
        [weak = weak_from_this(), raw = connection.get()] {
            if (auto self = weak.lock()) self->connectionInvalidated(raw);
        });
    {
        // Listed before connection->resume(), so an invalidation that follows finds its entry. In
        // the reverse order a dead connection could stay listed and hold the helper up.
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        shouldQuit_ = false;
    }
    connection->resume();
    return true;
}

void Helper::connectionInvalidated(const xpc::Connection* connection) {
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // connection's destructor runs without mutex_ held.
    std::shared_ptr<xpc::Connection> removed;
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->get() == connection) {
            removed = std::move(*it);
            connections_.erase(it);
            // Set only when a removal empties the list, so a helper that has had no client yet
            // does not ask to quit. With two clients, the first to leave changes nothing and the
            // second sets it.
            if (connections_.empty()) shouldQuit_ = true;
            break;
        }
    }
}

bool Helper::readyToQuit() {
    if (unloaded_) {
        listener_->suspend();
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        if (!shouldQuit_ || !connections_.empty()) return false;
    }
    listener_->suspend();
    {
        // mutex_ was free while the listener was being suspended, so a client may have been
        // accepted since the first look; the list is read again before answering.
        std::lock_guard lock(mutex_);
        if (connections_.empty()) return true;
    }
    listener_->resume();
    return false;
}

std::size_t Helper::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Each request ends in a reply: -1 for one that cannot be decoded or carried out, otherwise the
// version text or the runner's status. The first data argument is ignored.
void Helper::connectWithPathsWithPathsData(foundation::Data, foundation::Data arguments,
                                           std::function<void(foundation::ArchiveArray)> completion) {
    // Lines and replies belong to the connection that sent the request.
    auto connection = xpc::Connection::current();
    // Captured by value because the runner's completions may use it after this call has returned.
    auto reply = [completion](foundation::ArchiveArray value) {
        if (completion) completion(std::move(value));
    };
    auto decoded = foundation::KeyedUnarchiver::unarchivedObject(
        arguments, {std::string(foundation::archiveclass::array),
                    std::string(foundation::archiveclass::string)});
    if (!decoded) {
        foundation::Log::trace("Couldn't read file.");
        return reply(status(-1));
    }
    std::vector<std::string> words;
    // An archive holding something other than an array leaves words empty and is refused below.
    if (const auto* array = decoded->toArray()) {
        for (const auto& item : *array) {
            if (!item.toText()) return reply(status(-1));
            words.push_back(*item.toText());
        }
    }
    if (words.empty() || !connection || !connection->isValid()) return reply(status(-1));
    auto app = std::make_shared<xpc::AppProtocolProxy>(connection);
    // The user comes from the connection, not from the request's words, and decides who may touch
    // the kill switch.
    const uid_t user = connection->effectiveUserIdentifier();

    const std::string& word = words[0];
    app->logWithStdErr("connectWithPaths - - - " + word);
    auto command = helperCommand(word);
    if (!command) return reply(status(-1));
    auto argument = words.size() > 1 ? std::optional<std::string>(words[1]) : std::nullopt;

    switch (*command) {
    case HelperCommand::getVersion:
        app->logWithStdErr("connectWithPaths - - - CFBundleShortVersionString ");
        return reply({infoText(info_, "CFBundleShortVersionString", "0")});
    case HelperCommand::enableFirewall: {
        if (!argument) return reply(status(-1));
        app->logWithStdErr("enableFirewall");
        return runner_.enableFirewall(
            user, *argument, [app] { app->logWithStdErr("- - - writeFirewallRules - - - "); },
            [this, reply](int s) {
                if (s == -1) logger_.error("kill switch not loaded: refused or rule file not written");
                reply(status(s));
            });
    }
    case HelperCommand::disableFirewall:
        return runner_.disableFirewall(user, [reply](int s) { reply(status(s)); });
    case HelperCommand::isVPNFirewallEnabled: {
        if (!argument || !usableAddress(*argument)) return reply(status(-1));
        app->logWithStdErr("firewallEnabled");
        // Two stages: the status of the first is handed to the second, which searches the rules
        // only when it is 0.
        return runner_.pfStatusPipeline(
            app, [this, app, user, address = *argument, reply](int s) {
                runner_.addressPresentPipeline(s, app, user, address,
                                               [reply](int found) { reply(status(found)); });
            });
    }
    case HelperCommand::isAnyFirewallEnabled:
        app->logWithStdErr("anyFirewallEnabled");
        // The reply is grep's status: 0 when the enabled line was found, 1 when it was not.
        return runner_.pfStatusPipeline(app, [app, reply](int s) {
            app->logWithStdErr("Any enabled result: " + std::to_string(s) + "\n");
            reply(status(s));
        });
    case HelperCommand::unloadAndInstallHelper:
        // Unloaded, this instance ends; the socket stays, so the next request starts the installed program.
        return runner_.unloadHelperDaemon([weak = weak_from_this(), reply](int s) {
            // The reply goes out before unloaded_ is set, since from then on readyToQuit() answers
            // true even with clients connected. A nonzero status leaves the helper in service.
            reply(status(s));
            if (auto self = weak.lock(); self && s == 0) self->unloaded_ = true;
        });
    }
}

}  // namespace korvex
