#pragma once

// What the helper's client exports back: the two log channels.

#include <memory>
#include <string>
#include <string_view>

#include "xpc/Connection.h"

namespace xpc {

class AppProtocol {
public:
    static constexpr std::string_view logWithStdOutSelector = "logWithStdOut:";
    static constexpr std::string_view logWithStdErrSelector = "logWithStdErr:";
    static const Interface& interface();
    static Connection::Handler exported(std::weak_ptr<AppProtocol> object);

    virtual ~AppProtocol() = default;
    virtual void logWithStdOut(std::string text) = 0;
    virtual void logWithStdErr(std::string text) = 0;
};

// The client at the other end of one connection, as the helper calls it.
class AppProtocolProxy final : public AppProtocol {
public:
    explicit AppProtocolProxy(std::weak_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    void logWithStdOut(std::string text) override;
    void logWithStdErr(std::string text) override;

private:
    std::weak_ptr<Connection> connection_;
};

}  // namespace xpc
