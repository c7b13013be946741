#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "OpenVPNProcessEngine.h"
#include "TunnelHooks.h"
#include "TunnelProviders.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "netext/StopSignal.h"
#include "netext/TunnelProviderHost.h"

namespace {

int controlDescriptor(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--control-fd") == 0) return std::atoi(argv[i + 1]);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts. systemd's stop signals the whole unit, this
    // program and its engine too: the tunnel is undone as when the service goes.
    std::mutex hostMutex;
    std::weak_ptr<netext::TunnelProviderHost> stoppable;
    bool stopRequested = false;
    netext::onStopSignal([&](int) {
        std::lock_guard lock(hostMutex);
        stopRequested = true;
        if (auto host = stoppable.lock()) host->stopAndExit("Asked to stop by a signal");
    });
    const foundation::Logger log("com.kelvosdktunnel", "Logging");
    log.debug("Step: tunnel program running");
    // Our output pipes lead to the service; its death must not end the tunnel mid-cleanup.
    std::signal(SIGPIPE, SIG_IGN);
    auto loop = std::make_shared<foundation::RunLoop>();
    foundation::DispatchQueue::installMainDriver(loop);

    korvex::OpenVPNEngineFactory engineFactory = [](korvex::OpenVPNEngineDelegate& delegate) {
        korvex::OpenVPNProcessEngine::Options options;
        options.hooks = korvex::makeEngineHooks();
        return std::make_shared<korvex::OpenVPNProcessEngine>(delegate, std::move(options));
    };
    auto factory = [engineFactory](const std::string& className) {
        return korvex::makeTunnelProvider(className, engineFactory);
    };

    std::atomic<int> exitStatus{0};
    auto host = std::make_shared<netext::TunnelProviderHost>(
        controlDescriptor(argc, argv), factory, std::make_shared<netext::NetworkSettingsApplier>(),
        [&exitStatus, loop](int status) {
            exitStatus = status;
            loop->stop();
        });
    if (auto verified = host->verifyStarter(); !verified) {
        log.error("Refusing the control socket: {}", verified.error().localizedDescription());
        return 2;
    }
    host->start();
    {
        std::lock_guard lock(hostMutex);
        stoppable = host;
        if (stopRequested) host->stopAndExit("Asked to stop by a signal");
    }
    loop->run();
    // The engine ends openvpn and removes its private directory before we go.
    host->releaseProvider().reset();
    std::fflush(nullptr);
    ::_exit(exitStatus);
}
