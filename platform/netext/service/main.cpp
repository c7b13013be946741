#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "codesign/CodeSigningCheck.h"
#include "foundation/Log.h"
#include "netext/NetworkExtensionService.h"
#include "netext/NetworkSettingsApplier.h"
#include "netext/ResolverOriginal.h"
#include "netext/RouteRecord.h"
#include "netext/StopSignal.h"
#include "netext/TunnelDevices.h"
#include "netext/TunnelFolders.h"
#include "xpc/RuntimeDirectory.h"

namespace {

// What dead tunnels, or a service that died, left behind: the resolver as a
// tunnel set it, tunnels' folders (and the charon one recorded), rules, routes, devices.
void sweepEndedTunnels(netext::ResolverOriginal& resolver, const std::string& temporaryDirectory) {
    resolver.recover();
    netext::removeFoldersOfEndedTunnels(temporaryDirectory);
    netext::undoRouteRecordsOfEndedTunnels(xpc::runtimeDirectory());
    netext::deleteDevicesOfEndedTunnels();
}

}  // namespace

int main(int, char** argv) {
    // Before any thread starts: a stop takes every tunnel down before the service goes.
    netext::NetworkExtensionService* running = nullptr;
    std::atomic<bool> stopRequested = false;
    std::mutex runningMutex;
    netext::onStopSignal([&](int) {
        std::lock_guard lock(runningMutex);
        stopRequested = true;
        if (running) running->stop();
    });
    const foundation::Logger log("com.korvex.netext", "Service");
    // A client or tunnel that hangs up is noticed on the socket, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    netext::ServiceClientSession::Options options;
    options.tunnelProgram = (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "KorvexPacketTunnel";
    options.tunnelEnvironment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                 {"KORVEX_RUNTIME_DIR", xpc::runtimeDirectory().string()}};
    for (const char* name : {"KORVEX_RESOLV_CONF", "KORVEX_LOG_STDERR", "TMPDIR"})
        if (const char* value = std::getenv(name); value && *value) options.tunnelEnvironment[name] = value;
    auto temporary = options.tunnelEnvironment.find("TMPDIR");
    options.temporaryDirectory = temporary != options.tunnelEnvironment.end() ? temporary->second : "/tmp";
    auto resolver = netext::NetworkSettingsApplier::defaultOptions();
    options.resolverOriginal = std::make_shared<netext::ResolverOriginal>(
        resolver.resolverFile, resolver.savedOriginalFile, !netext::NetworkSettingsApplier::usesResolved(resolver));
    // At every start, with or without a client: the unit restarts a service that was killed.
    sweepEndedTunnels(*options.resolverOriginal, options.temporaryDirectory);

    // Listening only now, so no client finds the resolver before it is mended.
    auto listening = netext::NetworkExtensionService::listeningSocket();
    if (!listening) {
        log.error("No listening socket: {}", listening.error().localizedDescription());
        return 1;
    }

    netext::NetworkExtensionService service(*listening, [&log](const codesign::PeerProcess& client) {
        codesign::CodeSigningCheck check([](std::string_view) {}, 0, {std::string(codesign::identity::app)});
        auto matches = check.clientSigningMatchesHelper(client);
        if (!matches) log.error("Code signing check failed with error: {}", matches.error().message);
        return matches && *matches;
    }, options);
    {
        std::lock_guard lock(runningMutex);
        running = &service;
        if (stopRequested) service.stop();
    }
    service.run();
    if (!stopRequested) return 1;
    log.info("Stopping: ending every tunnel first");
    service.endTunnels();
    sweepEndedTunnels(*options.resolverOriginal, options.temporaryDirectory);
    log.info("Every tunnel has ended; stopped");
    std::fflush(nullptr);
    // Sessions' threads may still be winding down; nothing of theirs is left to undo.
    ::_exit(0);
}
