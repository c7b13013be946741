#pragma once

// The caller's handle on one request or download: its identifier and a way
// to cancel it. Cancelling ends the request with the cancelled error (-999)
// unless it has already ended; the completion runs once either way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

class HttpTask final {
public:
    HttpTask(std::uint64_t serial, std::string identifier, std::function<void(std::uint64_t)> cancel)
        : serial_(serial), identifier_(std::move(identifier)), cancel_(std::move(cancel)) {}
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    // A random UUID in text form.
    const std::string& identifier() const { return identifier_; }
    void cancel() {
        if (!cancelRequested_.exchange(true)) cancel_(serial_);
    }
    bool isCancelled() const { return cancelRequested_.load(); }

private:
    std::uint64_t serial_;
    std::string identifier_;
    std::function<void(std::uint64_t)> cancel_;
    std::atomic<bool> cancelRequested_{false};
};

}  // namespace net
