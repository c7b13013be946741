#pragma once

// The engine's end of openvpn's management interface: a listening Unix socket
// in the engine's private folder, the one connection it accepts (only from the
// openvpn this tunnel started, by the kernel's peer credentials) and the
// reading of that connection into lines. What the lines mean is
// ManagementSession's; when openvpn starts and ends is the engine's.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

class ManagementSocket final {
public:
    struct Failure {
        std::string description;
        std::string detail;
    };

    ManagementSocket() = default;
    ~ManagementSocket();
    ManagementSocket(const ManagementSocket&) = delete;
    ManagementSocket& operator=(const ManagementSocket&) = delete;

    // Listens at path; openvpn gives up at once when nobody listens yet, so this
    // comes before it starts. Empty description on success.
    Failure listen(const std::string& path);
    // Takes the waiting connection when it comes from the process `expected`
    // (the listener then closes); a connection from any other process is closed
    // and its pid returned.
    std::optional<pid_t> accept(pid_t expected);

    bool listening() const { return listenFd_ >= 0; }
    bool connected() const { return connectionFd_ >= 0; }
    int listeningDescriptor() const { return listenFd_; }
    // What to poll: the connection once there is one, else the listener.
    int pollDescriptor() const { return connected() ? connectionFd_ : listenFd_; }

    // One command line; a broken connection drops it (its end is read next).
    void send(std::string_view command);
    enum class Read { nothing, data, ended };
    // Reads what arrived and hands on each whole line; at the end of the stream
    // the connection closes.
    Read read(const std::function<void(std::string_view)>& line);
    // Whether a read would not wait.
    bool readable() const;

    void closeConnection();
    // Hands the connection over to the caller, who closes it; this socket then has none.
    int releaseConnection();
    void close();

private:
    int listenFd_ = -1;
    int connectionFd_ = -1;
    std::string buffer_;
};

}  // namespace korvex
