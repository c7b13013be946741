/*
 * Gives an application asynchronous requests to the helper over one Connection. A request becomes
 * an array of words, the command first, which send archives and sendArchived posts together with a
 * timeout. The reply passes through status or getVersion, which check its shape before the
 * completion sees it. Completions may run on the connection's queue or the timer queue, so they
 * must not count on one thread. Log text from the helper comes in on the same connection.
 */
#include "xpc/HelperClient.h"

#include <atomic>

#include "foundation/KeyedArchiver.h"
#include "xpc/HelperProtocol.h"

namespace xpc {

namespace {

foundation::Error replyError(const std::string& text) {
    return foundation::Error(std::string(ErrorDomain), ConnectionInvalid, text);
}

}  // namespace

foundation::Expected<std::shared_ptr<HelperClient>> HelperClient::connect(Options options) {
    auto connection = Connection::connectToService(options.machServiceName);
    if (!connection) return foundation::fail(connection.error());
    // Compares the user the kernel recorded for the listening end, so a socket at the expected
    // path held by someone else is refused before any request is sent.
    if (options.requiredPeerUid && (*connection)->effectiveUserIdentifier() != *options.requiredPeerUid) {
        (*connection)->invalidate();
        return foundation::fail(foundation::Error(std::string(ErrorDomain), ConnectionRefused,
                                                  "the service's socket is not held by its owner"));
    }
    std::shared_ptr<HelperClient> client(new HelperClient(*connection, std::move(options)));
    client->connection_->setRemoteObjectInterface(HelperProtocol::interface());
    client->connection_->setExportedInterface(AppProtocol::interface());
    // The client owns the connection, so the exported object is passed weakly; a strong pointer
    // would form a cycle and the destructor would not run.
    client->connection_->setExportedObject(
        AppProtocol::exported(std::weak_ptr<AppProtocol>(client)));
    // Comes last, since messages can be delivered as soon as the reader starts and a call without
    // an exported object is dropped.
    client->connection_->resume();
    return client;
}

HelperClient::HelperClient(std::shared_ptr<Connection> connection, Options options)
    : connection_(std::move(connection)), options_(std::move(options)), timers_("xpc.helper-client") {}

// Replies still awaited fail through the connection's queue, so their completions run even though
// the client is gone.
HelperClient::~HelperClient() { connection_->invalidate(); }

void HelperClient::invalidate() { connection_->invalidate(); }

void HelperClient::logWithStdOut(std::string text) {
    if (options_.log) options_.log(text);
}

void HelperClient::logWithStdErr(std::string text) {
    if (options_.log) options_.log(text);
}

void HelperClient::send(std::vector<std::string> request,
                        std::function<void(foundation::Expected<foundation::ArchiveArray>)> completion) {
    foundation::ArchiveArray words(request.begin(), request.end());
    auto archived = foundation::KeyedArchiver::archivedData(words);
    if (!archived) {
        // The one case where the completion runs on the caller's thread, before send returns.
        completion(foundation::fail(archived.error()));
        return;
    }
    sendArchived(std::move(*archived), std::move(completion));
}

void HelperClient::sendArchived(
    foundation::Data arguments,
    std::function<void(foundation::Expected<foundation::ArchiveArray>)> completion) {
    // The reply and the timeout come from different queues, and the exchange lets only the first
    // reach the completion. A timeout does not withdraw the request, so the helper may still carry
    // it out.
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto finish = [once, completion = std::move(completion)](
                      foundation::Expected<foundation::ArchiveArray> reply) {
        if (!once->exchange(true)) completion(std::move(reply));
    };
    timers_.asyncAfter(options_.timeout, [finish] {
        finish(foundation::fail(replyError("no reply from the helper in time")));
    });
    connection_->send(std::string(HelperProtocol::connectWithPathsSelector),
                      {foundation::Data{}, std::move(arguments)}, finish);
}

void HelperClient::status(std::vector<std::string> request, StatusCompletion completion) {
    send(std::move(request), [completion = std::move(completion)](
                                 foundation::Expected<foundation::ArchiveArray> reply) {
        if (!reply) return completion(foundation::fail(reply.error()));
        // The size test comes first because front() on an empty array is undefined.
        if (reply->size() != 1 || !reply->front().toInteger())
            return completion(foundation::fail(replyError("unexpected reply")));
        completion(static_cast<int>(*reply->front().toInteger()));
    });
}

void HelperClient::getVersion(std::function<void(foundation::Expected<std::string>)> completion) {
    send({"getVersion"}, [completion = std::move(completion)](
                             foundation::Expected<foundation::ArchiveArray> reply) {
        if (!reply) return completion(foundation::fail(reply.error()));
        if (reply->size() == 1 && reply->front().toText()) return completion(*reply->front().toText());
        completion(foundation::fail(replyError("unexpected reply")));
    });
}

void HelperClient::enableFirewall(std::string rules, StatusCompletion completion) {
    status({"enableFirewall", std::move(rules)}, std::move(completion));
}

void HelperClient::disableFirewall(StatusCompletion completion) {
    status({"disableFirewall"}, std::move(completion));
}

// The helper's integer is passed on as it came, not turned into yes or no; failing to get one
// arrives as an error instead.
void HelperClient::isVPNFirewallEnabled(std::string address, StatusCompletion completion) {
    status({"isVPNFirewallEnabled", std::move(address)}, std::move(completion));
}

void HelperClient::isAnyFirewallEnabled(StatusCompletion completion) {
    status({"isAnyFirewallEnabled"}, std::move(completion));
}

// If the connection ends before the helper replies, the completion gets the connection's error,
// not a status.
void HelperClient::unloadAndInstallHelper(StatusCompletion completion) {
    status({"unloadAndInstallHelper"}, std::move(completion));
}

}  // namespace xpc
