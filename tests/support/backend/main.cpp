// Serves the local backend on loopback for the demo run. The keys come from
// the app's secrets file; the CA that signed the server certificate is copied
// where the app's configuration names its extra CA, and the address is
// written to the ready file once the server listens.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "foundation/KorvexVPNSecrets.h"
#include "foundation/Process.h"
#include "support/TestPki.h"
#include "support/backend/LocalBackend.h"
#include "support/backend/UpdatePackages.h"
#include "codesign/DevelopmentChain.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int usage() {
    std::fputs("usage: korvex-local-backend --secrets FILE --ca-out FILE --ready-file FILE"
               " [--state FILE] [--wireguard-lab LAB --wireguard-work DIR --wireguard-script VPNLAB]"
               " [--offer-update CHAIN-DIR]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path secretsFile, caOut, readyFile, stateFile;
    std::string wireGuardLab, wireGuardWork, wireGuardScript;
    std::filesystem::path updateChain;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--secrets") secretsFile = argv[i + 1];
        else if (flag == "--ca-out") caOut = argv[i + 1];
        else if (flag == "--ready-file") readyFile = argv[i + 1];
        else if (flag == "--wireguard-lab") wireGuardLab = argv[i + 1];
        else if (flag == "--wireguard-work") wireGuardWork = argv[i + 1];
        else if (flag == "--wireguard-script") wireGuardScript = argv[i + 1];
        else if (flag == "--state") stateFile = argv[i + 1];
        else if (flag == "--offer-update") updateChain = argv[i + 1];
        else return usage();
    }
    if (secretsFile.empty() || caOut.empty() || readyFile.empty()) return usage();

    auto secrets = korvex::KorvexVPNSecrets::load(secretsFile);
    if (!secrets) {
        std::fprintf(stderr, "korvex-local-backend: %s\n", secrets.error().localizedDescription().c_str());
        return 1;
    }
    auto key = secrets->aesKey();
    auto iv = secrets->aesIV();
    auto rsa = secrets->rsaPrivateKey();
    if (!key || !iv || !rsa) {
        std::fputs("korvex-local-backend: the secrets file lacks aesKey, aesIV or rsaPrivateKey\n", stderr);
        return 1;
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    support::TestPki pki("Korvex Demo CA");
    support::LocalBackend backend(pki.server(), {*key, *iv, *rsa});
    // The demo run's sign-in survives the next run's backend.
    if (!stateFile.empty()) backend.keepStateIn(stateFile);
    if (!wireGuardLab.empty() && !wireGuardWork.empty() && !wireGuardScript.empty()) {
        // The demo run's WireGuard server: the lab script reports its key and admits client keys.
        auto key = foundation::Process::run(wireGuardScript, {"wg-pubkey", wireGuardLab, wireGuardWork});
        if (!key || key->status != 0) {
            std::fputs("korvex-local-backend: the WireGuard demo server has no key\n", stderr);
            return 1;
        }
        support::WireGuardServer server;
        server.publicKey = key->standardOutput.substr(0, key->standardOutput.find('\n'));
        server.endpointHost = "10.231.0.1";
        server.endpointPort = 51820;
        server.clientAddress = "10.235.0.2/32";
        server.allowedIPs = {"10.235.0.0/24"};
        server.username = backend.account().vpnUsername;
        server.password = backend.account().vpnPassword;
        server.addPeer = [=](const std::string& publicKey, const std::string& address) {
            auto added = foundation::Process::run(wireGuardScript,
                                                  {"wg-peer", wireGuardLab, wireGuardWork, publicKey, address});
            return added && added->status == 0;
        };
        backend.serveWireGuard(std::move(server));
    }
    if (!updateChain.empty()) {
        // A newer version than the app's, its package signed by the demo
        // release chain the run pinned: harmless if installed (a sample
        // package that adds one text file). Enough copies for many tries.
        auto chain = codesign::DevelopmentChain::load(updateChain);
        if (!chain) {
            std::fprintf(stderr, "korvex-local-backend: %s\n", chain.error().localizedDescription().c_str());
            return 1;
        }
        const std::string version = "1.0.1";
        backend.setLatestVersion(version);
        auto package = support::makeUpdatePackage(*chain, support::PackageSigning::Signed, 256 * 1024, version);
        for (int i = 0; i < 20; ++i) support::serveUpdatePackage(backend, "/apps/mac/KorvexVPN.pkg", package);
    }
    std::filesystem::copy_file(pki.ca().certificate, caOut, std::filesystem::copy_options::overwrite_existing);
    {
        std::ofstream ready(readyFile);
        ready << backend.host() << '\n';
    }
    std::printf("korvex-local-backend: serving https://%s (demo account %s)\n", backend.host().c_str(),
                backend.account().email.c_str());
    std::fflush(stdout);
    while (!stopRequested) ::pause();
    return 0;
}
