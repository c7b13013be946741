/*
 * Sends each line to the installed sink or, when there is none, to standard output for trace and
 * to syslog for write, which can also echo to standard error. The sink, the echo flag and the
 * stdio output share logMutex, but the sink itself is called with the lock released, so it may
 * replace itself. LogCapture is built on this: it installs a sink that stores lines and puts the
 * previous one back when destroyed.
 */
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <syslog.h>

namespace foundation {

namespace {

bool nonEmpty(const char* value) { return value && *value; }

std::mutex logMutex;
std::shared_ptr<const Log::Sink> currentSink;
bool echo = nonEmpty(std::getenv("KORVEX_LOG_STDERR"));
// Constant-initialised, so a logger used while other files' statics start reads it safely:
// -1 until the environment is read, then 0 or 1.
std::atomic<int> debugWanted{-1};
// Starts false even when echo is set from the environment; debugEnabled() covers that case by
// reading KORVEX_LOG_STDERR itself.
std::atomic<bool> debugForced{false};

// The caller must hold logMutex, which guards both values read here.
void refreshDebugForced() { debugForced.store(echo || currentSink != nullptr, std::memory_order_relaxed); }

// Returns a shared copy, so a sink replaced in mid-call stays alive until that call ends.
std::shared_ptr<const Log::Sink> sink() {
    std::lock_guard lock(logMutex);
    return currentSink;
}

// Makes three separate stdio calls, so the caller holds logMutex to keep lines from different
// threads from mixing.
void writeWhole(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int priority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::error: return LOG_ERR;
    }
    return LOG_INFO;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::error: return "error";
    }
    return "info";
}

}  // namespace

struct LogCapture::Lines {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

Log::Sink Log::setSink(Sink newSink) {
    std::lock_guard lock(logMutex);
    // An empty function is stored as a null pointer, because the writers test only the pointer and
    // calling an empty std::function throws.
    auto previous = std::exchange(currentSink, newSink ? std::make_shared<const Sink>(std::move(newSink)) : nullptr);
    refreshDebugForced();
    return previous ? *previous : Sink{};
}

void Log::setEchoToStandardError(bool value) {
    std::lock_guard lock(logMutex);
    echo = value;
    refreshDebugForced();
}

bool Log::debugEnabled() noexcept {
    if (debugForced.load(std::memory_order_relaxed)) return true;
    int wanted = debugWanted.load(std::memory_order_relaxed);
    if (wanted < 0) {
        wanted = nonEmpty(std::getenv("KORVEX_LOG_DEBUG")) || nonEmpty(std::getenv("KORVEX_LOG_STDERR")) ? 1 : 0;
        debugWanted.store(wanted, std::memory_order_relaxed);
    }
    return wanted == 1;
}

void Log::trace(std::string_view line) {
    if (auto s = sink()) {
        (*s)(line);
        return;
    }
    std::lock_guard lock(logMutex);
    writeWhole(stdout, line);
}

void Log::write(std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message) {
    if (level == LogLevel::debug && !debugEnabled()) return;
    auto line = fmt::format("[{}:{}] {}: {}", subsystem, category, levelName(level), message);
    if (auto s = sink()) {
        (*s)(line);
        return;
    }
    // syslog() is thread-safe on its own; only the echo shares the lock.
    static const bool opened = [] {
        ::openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_USER | priority(level), "%s", line.c_str());
    std::lock_guard lock(logMutex);
    if (echo) writeWhole(stderr, line);
}

LogCapture::LogCapture() : lines_(std::make_shared<Lines>()) {
    // The lambda shares ownership of the lines, so a call still running on another thread after
    // the destructor has a valid place to write.
    previous_ = Log::setSink([lines = lines_](std::string_view line) {
        std::lock_guard lock(lines->mutex);
        lines->lines.emplace_back(line);
    });
}

// Nested captures must end in reverse order, or an outer one's sink comes back after that capture
// is gone.
LogCapture::~LogCapture() { Log::setSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard lock(lines_->mutex);
    return std::any_of(lines_->lines.begin(), lines_->lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace foundation
