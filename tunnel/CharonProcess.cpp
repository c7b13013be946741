#include "CharonProcess.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "ViciClient.h"
#include "foundation/FileUtilities.h"
#include "netext/IkeSweep.h"
#include "netext/TunnelFolders.h"
#include "foundation/Log.h"
#include "foundation/Process.h"
#include "netext/TunnelPrivileges.h"

namespace korvex {

namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.kelvosdktunnel", "Charon");
    return log;
}

foundation::Error charonError(std::string_view what) { return foundation::Error("KorvexIkeEngineErrorDomain", 7, what); }

}  // namespace

std::string CharonProcess::configuration(const std::filesystem::path& folder) {
    // Short retransmissions: an unreachable server fails the dial in seconds, so
    // the automatic choice goes on to the next protocol.
    return "charon {\n"
           "  load_modular = no\n"
           "  load = random nonce openssl pem pkcs1 pkcs8 x509 constraints pubkey hmac kdf kernel-libipsec "
           "kernel-netlink socket-default vici eap-identity eap-mschapv2 xauth-generic resolve\n"
           "  install_routes = yes\n"
           "  install_virtual_ip = yes\n"
           "  retransmit_timeout = 1.0\n"
           "  retransmit_base = 1.4\n"
           "  retransmit_tries = 3\n"
           "  plugins {\n"
           "    vici { socket = unix://" + (folder / "charon.vici").string() + " }\n"
           "    resolve { file = " + (folder / "resolv.conf").string() + " }\n"
           "  }\n"
           "  filelog {\n"
           "    stderr { default = 0\n ike = 1\n cfg = 1\n }\n"
           "  }\n"
           "  syslog { daemon { default = -1 } }\n"
           "}\n";
}

CharonProcess::CharonProcess() : CharonProcess(Options{}) {}

CharonProcess::CharonProcess(Options options) : options_(std::move(options)) {}

CharonProcess::~CharonProcess() {
    stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool CharonProcess::running() const { return process_ && process_->isRunning(); }

foundation::Expected<void> CharonProcess::start() {
    if (folder_.empty()) {
        std::string base = options_.temporaryDirectory;
        if (base.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        // Named after the tunnel, so the service finds it, and the charon it records, when the tunnel dies.
        std::string pattern = base + "/" + netext::ikeFolderPrefix(::getpid()) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) return foundation::fail(charonError("Cannot make charon's private folder"));
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0700);
    }
    auto text = configuration(folder_);
    if (!foundation::writeFileAtomically(folder_ / "strongswan.conf", text, 0600))
        return foundation::fail(charonError("Cannot write charon's configuration"));

    process_ = std::make_unique<foundation::Process>(
        options_.unsharePath,
        std::vector<std::string>{"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                 "mount -t tmpfs -o mode=0755 tmpfs /run && exec \"$0\"", options_.charonPath});
    auto environment = foundation::Process::inheritedEnvironment();
    environment["STRONGSWAN_CONF"] = (folder_ / "strongswan.conf").string();
    process_->setEnvironment(std::move(environment));
    // charon ends with the tunnel program, even a killed one.
    foundation::Process::Privileges privileges;
    privileges.boundingSetDrops = netext::tunnelBoundingSetDrops();
    privileges.parentDeathSignal = SIGTERM;
    process_->setPrivileges(std::move(privileges));
    process_->setStandardOutputHandler([](std::string_view) {});
    process_->setStandardErrorHandler([pending = pendingOutput_](std::string_view chunk) {
        pending->append(chunk);
        for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            if (end > 0) logger().info("{}", std::string_view(*pending).substr(0, end));
            pending->erase(0, end + 1);
        }
    });
    if (auto launched = process_->launch(); !launched)
        return foundation::fail(charonError("Cannot start charon").withUnderlying(launched.error()));
    recordProcess();

    auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_->isRunning()) return foundation::fail(charonError("charon ended while starting"));
        if (auto client = ViciClient::connect(controlSocket())) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return foundation::fail(charonError("charon did not open its control socket in time"));
}

// The pid stays charon's through unshare's and the shell's exec.
void CharonProcess::recordProcess() {
    auto record = netext::charonRecord(process_->pid());
    if (!record.empty()) (void)foundation::writeFileAtomically(folder_ / netext::CharonRecordName, record, 0600);
}

void CharonProcess::stop() {
    if (!process_) return;
    bool cleanedUp = false;
    if (process_->isRunning()) {
        // charon takes its SAs, addresses and routes down on TERM.
        process_->terminate();
        cleanedUp = process_->waitUntilExit(std::chrono::seconds(5));
        if (!cleanedUp) {
            process_->sendSignal(SIGKILL);
            process_->waitUntilExit();
        }
    }
    process_.reset();
    // A charon that was killed, or died, left its rule and the routes of its table.
    if (!cleanedUp) netext::removeCharonRouting();
}

}  // namespace korvex
