#pragma once

// Trace lines to standard output (the app's print-style lines) and
// subsystem/category loggers to syslog (journald) for the daemons. Every line
// is written whole. A sink, when set, receives every line instead, so tests
// can look at what would have been logged. Debug lines cost nothing unless
// asked for: KORVEX_LOG_DEBUG, the standard-error echo or a sink.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

enum class LogLevel { debug, info, error };

class Log final {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Null restores normal output. Returns the sink it replaced. The sink may
    // be called from several threads at once.
    static Sink setSink(Sink sink);
    // Logger lines also go to standard error (also on when KORVEX_LOG_STDERR is set non-empty).
    static void setEchoToStandardError(bool echo);

    // Whether debug lines are formatted and written at all.
    static bool debugEnabled() noexcept;

    static void trace(std::string_view line);
    static void write(std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message);
};

// Collects every line while it lives; restores the previous sink afterwards.
class LogCapture final {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

    struct Lines;

private:
    std::shared_ptr<Lines> lines_;
    Log::Sink previous_;
};

template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    Log::trace(fmt::format(format, std::forward<Args>(args)...));
}

class Logger final {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        if (!Log::debugEnabled()) return;
        Log::write(subsystem_, category_, LogLevel::debug, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        Log::write(subsystem_, category_, LogLevel::info, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        Log::write(subsystem_, category_, LogLevel::error, fmt::format(format, std::forward<Args>(args)...));
    }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace foundation
