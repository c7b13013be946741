#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "codesign/CodeSigningCheck.h"
#include "foundation/Log.h"
#include "netext/NetworkExtensionService.h"
#include "netext/NetworkSettingsApplier.h"
#include "netext/ResolverOriginal.h"
#include "netext/RouteRecord.h"
#include "netext/TunnelDevices.h"
#include "netext/TunnelFolders.h"
#include "xpc/RuntimeDirectory.h"

int main(int, char** argv) {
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
    // What a service that died left behind: the resolver as a tunnel set it, tunnels' folders, rules and routes.
    options.resolverOriginal->recover();
    netext::removeFoldersOfEndedTunnels(options.temporaryDirectory);
    netext::undoRouteRecordsOfEndedTunnels(xpc::runtimeDirectory());
    netext::deleteDevicesOfEndedTunnels();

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
    service.run();
    return 1;
}
