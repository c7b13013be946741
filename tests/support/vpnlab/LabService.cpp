#include "support/vpnlab/LabService.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "foundation/Process.h"
#include "netext/TunnelClient.h"

namespace support {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

foundation::Error serviceError(std::string text) { return foundation::Error("LabService", 1, text); }

}  // namespace

LabService::LabService(const VpnLab& lab, fs::path runtime, std::vector<std::string> command)
    : lab_(lab), runtime_(std::move(runtime)), command_(std::move(command)) {}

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
    VpnLab::letEngineReach(runtime_ / "tmp");
    if (!fs::exists(resolver())) std::ofstream(resolver()) << OriginalResolver;
    fs::remove(runtime_ / "netext.sock", ec);
    if (!environmentSet_) {
        if (const char* old = std::getenv("KORVEX_RUNTIME_DIR")) savedRuntime_ = old;
        environmentSet_ = true;
    }
    ::setenv("KORVEX_RUNTIME_DIR", runtime_.c_str(), 1);

    const char* bin = std::getenv("KORVEX_BIN_DIR");
    std::vector<std::string> arguments = {"netns", "exec", lab_.clientNamespace()};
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
    auto probe = netext::TunnelClient::connect();
    for (int i = 0; i < 500 && !probe && process_->isRunning(); ++i) {
        std::this_thread::sleep_for(20ms);
        probe = netext::TunnelClient::connect();
    }
    if (!probe) return foundation::fail(serviceError("the service does not accept clients"));
    (*probe)->close();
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
    for (fs::recursive_directory_iterator it(runtime_ / "tmp", ec), end; !ec && it != end; it.increment(ec))
        left.push_back(it->path());
    return left;
}

}  // namespace support
