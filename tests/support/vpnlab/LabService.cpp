/*
 * Runs the service process inside the lab's client network namespace and looks after it from
 * launch to end. start() prepares the runtime folder and this process's environment, launches the
 * command through ip netns exec and polls the kernel's socket table until the service listens.
 * stop() also clears the client processes left in the namespace, while kill() ends the service
 * alone; start() may follow either. The environment's earlier value is saved at the first start
 * and put back by the destructor.
 */
#include "support/vpnlab/LabService.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/Process.h"

namespace support {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

foundation::Error serviceError(std::string text) { return foundation::Error("LabService", 1, text); }

// Whether a socket listens at `path` in the network namespace of `pid`, read
// from the kernel's table: no client connects, so the service's first client
// (and its first client check) is the caller's.
bool listeningAt(pid_t pid, const fs::path& path) {
    // The bit the kernel sets for a listening socket. The flags column is hexadecimal text,
    // 00010000 once the socket listens and 00000000 before.
    constexpr unsigned long acceptsConnections = 0x10000;
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, name;
        // Unnamed sockets have no eighth column, so reading the name fails and the row is skipped.
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> name)) continue;
        // korvex-supervise binds under a staging name and renames the socket into place.
        const auto bound = fs::path(name).lexically_normal();
        const bool ours = bound == path.lexically_normal() || bound == fs::path(path.string() + ".new").lexically_normal();
        // The table keeps showing the name used at bind, even after the rename. A listening row
        // under the staging name therefore does not prove that clients can find the socket; the
        // file must exist at its final path too.
        if (ours && fs::exists(path) && (std::strtoul(flags.c_str(), nullptr, 16) & acceptsConnections)) return true;
    }
    return false;
}

}  // namespace

LabService::LabService(const VpnLab& lab, fs::path runtime, std::vector<std::string> command)
    : lab_(lab), runtime_(std::move(runtime)), command_(std::move(command)) {}

// Members are destroyed after this body, so engineReach_ is released only when the service has
// been stopped.
LabService::~LabService() {
    stop();
    if (!environmentSet_) return;
    if (savedRuntime_) ::setenv("KORVEX_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    else ::unsetenv("KORVEX_RUNTIME_DIR");
}

foundation::Expected<void> LabService::start() {
    std::error_code ec;
    fs::create_directories(runtime_ / "notify", ec);
    fs::create_directories(runtime_ / "tmp", ec);
    ::chmod((runtime_ / "notify").c_str(), 01777);
    if (!engineReach_) engineReach_.emplace(runtime_ / "tmp");
    // Written only when missing, so a start after kill() finds the file as the last run left it.
    if (!fs::exists(resolver())) std::ofstream(resolver()) << OriginalResolver;
    // A socket file left by a killed service would satisfy the existence check in listeningAt
    // while the new service still listens under its staging name.
    fs::remove(runtime_ / "netext.sock", ec);
    if (!environmentSet_) {
        // Saved once: a second start would find the value set below and take it for the original.
        if (const char* old = std::getenv("KORVEX_RUNTIME_DIR")) savedRuntime_ = old;
        environmentSet_ = true;
    }
    ::setenv("KORVEX_RUNTIME_DIR", runtime_.c_str(), 1);

    const char* bin = std::getenv("KORVEX_BIN_DIR");
    std::vector<std::string> arguments = {"netns", "exec", lab_.clientNamespace()};
    // With KORVEX_BIN_DIR set to /b this runs /b/KorvexNetworkExtension; without it, the program
    // is looked for in the current folder.
    if (command_.empty()) arguments.push_back(std::string(bin ? bin : ".") + "/KorvexNetworkExtension");
    arguments.insert(arguments.end(), command_.begin(), command_.end());
    process_ = std::make_unique<foundation::Process>("/usr/sbin/ip", arguments);
    process_->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                              {"KORVEX_RUNTIME_DIR", runtime_.string()},
                              {"KORVEX_RESOLV_CONF", resolver().string()},
                              {"KORVEX_LOG_STDERR", "1"},
                              {"TMPDIR", (runtime_ / "tmp").string()}});
    process_->setStandardOutputHandler([](std::string_view) {});
    if (logHandler_)
        process_->setStandardErrorHandler(logHandler_);
    else
        process_->setStandardErrorHandler(
            [](std::string_view chunk) { std::fwrite(chunk.data(), 1, chunk.size(), stderr); });
    if (auto launched = process_->launch(); !launched) return launched;
    // The socket's file appears at bind, a moment before the service listens.
    const auto socket = runtime_ / "netext.sock";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // ip replaces itself with the command under the same pid, so this process's table becomes that
    // of the client namespace.
    while (!listeningAt(process_->pid(), socket)) {
        // A service that exits early fails at once and does not use up the ten seconds. process_
        // is kept on failure, so stop() can still clean up.
        if (!process_->isRunning() || std::chrono::steady_clock::now() > deadline)
            return foundation::fail(serviceError("the service does not accept clients"));
        std::this_thread::sleep_for(2ms);
    }
    return {};
}

pid_t LabService::pid() const { return process_ && process_->isRunning() ? process_->pid() : 0; }

bool LabService::stop() {
    if (!process_) return true;
    process_->terminate();
    process_->waitUntilExit(5s);
    process_.reset();
    // Without its service a tunnel stops by itself; whatever lingers is killed.
    bool ended = eventually([&] { return lab_.clientProcesses().empty(); }, 10s);
    lab_.killClientProcesses();
    return ended;
}

void LabService::kill() {
    if (!process_) return;
    process_->sendSignal(SIGKILL);
    process_->waitUntilExit(5s);
    process_.reset();
}

std::vector<fs::path> LabService::leftovers() const {
    std::vector<fs::path> left;
    std::error_code ec;
    // The error-code forms do not throw: a missing folder gives an empty list, and an error on the
    // way ends the walk with what was found so far.
    for (fs::recursive_directory_iterator it(runtime_ / "tmp", ec), end; !ec && it != end; it.increment(ec))
        left.push_back(it->path());
    return left;
}

}  // namespace support
