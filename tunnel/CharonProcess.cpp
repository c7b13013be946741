#include "CharonProcess.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "EnginePrivileges.h"
#include "ViciClient.h"
#include "foundation/FileUtilities.h"
#include "foundation/Log.h"
#include "foundation/Process.h"
#include "netext/TunnelFolders.h"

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
    // the automatic choice goes on to the next protocol. Ports chosen at random
    // need no CAP_NET_BIND_SERVICE; servers answer the port they were sent from.
    return "charon-systemd {\n"
           "  load_modular = no\n"
           "  load = random nonce openssl pem pkcs1 pkcs8 x509 constraints pubkey hmac kdf kernel-libipsec "
           "kernel-netlink socket-default vici eap-identity eap-mschapv2 xauth-generic resolve\n"
           "  port = 0\n"
           "  port_nat_t = 0\n"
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
           "  journal { default = -1 }\n"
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
    auto privileges = enginePrivileges({CAP_NET_ADMIN});
    if (!privileges) return foundation::fail(charonError("Cannot start charon").withUnderlying(privileges.error()));
    // Set once: a stop reads them from another thread while a replacement starts.
    if (!engineGroup_) {
        engineUser_ = privileges->user;
        engineGroup_ = privileges->group;
    }
    // Its control socket and resolver file are shared with its group, the tunnel program's way in, and nobody else.
    privileges->fileModeMask = 0007;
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
        // charon makes its control socket and resolver file here; the sticky bit keeps root's files root's.
        if (engineGroup_ && (::chown(folder_.c_str(), static_cast<uid_t>(-1), *engineGroup_) != 0 ||
                             ::chmod(folder_.c_str(), 01770) != 0))
            return foundation::fail(charonError("Cannot hand charon its private folder"));
    }
    auto configurationFile = folder_ / "strongswan.conf";
    if (!foundation::writeFileAtomically(configurationFile, configuration(folder_), 0640) ||
        (engineGroup_ && ::lchown(configurationFile.c_str(), static_cast<uid_t>(-1), *engineGroup_) != 0))
        return foundation::fail(charonError("Cannot write charon's configuration"));

    process_ = std::make_unique<foundation::Process>(options_.charonPath, std::vector<std::string>{});
    process_->setEnvironment(
        engineEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"STRONGSWAN_CONF", configurationFile.string()}}));
    process_->setCurrentDirectory("/");
    process_->setPrivileges(std::move(*privileges));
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
        if (auto client = connect()) return {};
        // A failed connect costs microseconds; a long pause here adds to every IKE connect.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return foundation::fail(charonError("charon did not open its control socket in time"));
}

foundation::Expected<std::unique_ptr<ViciClient>> CharonProcess::connect() const {
    return ViciClient::connect(controlSocket(), engineGroup_);
}

std::string CharonProcess::resolverText() const {
    // charon's own file: never a link it put there, nor anything but what it wrote.
    EngineGroupAccess access(engineGroup_);
    return foundation::readOwnedFile(folder_ / "resolv.conf", engineUser_.value_or(::geteuid()), 64 * 1024).value_or("");
}

void CharonProcess::recordProcess() {
    auto record = netext::charonRecord(process_->pid());
    if (!record.empty()) (void)foundation::writeFileAtomically(folder_ / netext::CharonRecordName, record, 0600);
}

void CharonProcess::kill() {
    if (!process_) return;
    if (process_->isRunning()) {
        process_->sendSignal(SIGKILL);
        process_->waitUntilExit(std::chrono::seconds(2));
    }
    process_.reset();
    netext::removeCharonRouting();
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
