/*
 * Describes the two directions of calls between helper and app and routes them. The interface
 * tables name the selectors with their argument kinds, the exported handlers turn a matching
 * message into a virtual call, and the proxy does the reverse by sending log lines over a
 * connection.
 */
#include "xpc/AppProtocol.h"
#include "xpc/HelperProtocol.h"

namespace xpc {

using Type = foundation::ArchiveValue::Type;

const Interface& HelperProtocol::interface() {
    static const Interface interface{
        "HelperProtocol", {{std::string(connectWithPathsSelector), {{Type::Data, Type::Data}, true}}}};
    return interface;
}

Connection::Handler HelperProtocol::exported(std::weak_ptr<HelperProtocol> weak) {
    return [weak](const std::string& selector, foundation::ArchiveArray arguments,
                  Connection::Reply reply) {
        // Locking keeps the object alive through the call; once it is gone, the message is dropped
        // and no reply is given.
        auto object = weak.lock();
        if (!object || selector != connectWithPathsSelector) return;
        // Dereferencing relies on the message having been matched against interface() first: two
        // arguments, both data.
        object->connectWithPathsWithPathsData(*arguments[0].toData(), *arguments[1].toData(),
                                              std::move(reply));
    };
}

const Interface& AppProtocol::interface() {
    static const Interface interface{"AppProtocol",
                                     {{std::string(logWithStdOutSelector), {{Type::Text}, false}},
                                      {std::string(logWithStdErrSelector), {{Type::Text}, false}}}};
    return interface;
}

Connection::Handler AppProtocol::exported(std::weak_ptr<AppProtocol> weak) {
    return [weak](const std::string& selector, foundation::ArchiveArray arguments,
                  Connection::Reply) {
        auto object = weak.lock();
        if (!object) return;
        if (selector == logWithStdOutSelector) object->logWithStdOut(*arguments[0].toText());
        if (selector == logWithStdErrSelector) object->logWithStdErr(*arguments[0].toText());
    };
}

void AppProtocolProxy::logWithStdOut(std::string text) {
    // The proxy does not keep the connection alive; a line logged after it has gone is lost.
    if (auto connection = connection_.lock())
        connection->send(std::string(logWithStdOutSelector), {std::move(text)});
}

void AppProtocolProxy::logWithStdErr(std::string text) {
    if (auto connection = connection_.lock())
        connection->send(std::string(logWithStdErrSelector), {std::move(text)});
}

}  // namespace xpc
