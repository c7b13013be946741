#include "EnginePrivileges.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "netext/EngineIdentity.h"
#include "netext/TunnelPrivileges.h"

namespace korvex {
namespace {

foundation::Error engineError(std::string text) { return foundation::Error("KorvexEngineErrorDomain", 1, std::move(text)); }

// Beside this program, as the build and the install put it; a test program of the
// build, which lands in tests/, finds the build's programs in bin/ beside that.
std::filesystem::path nonDumpableLibrary() {
    std::error_code ec;
    const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const auto beside = folder / "libkorvex_engine_nodump.so";
    const auto built = folder.parent_path() / "bin" / beside.filename();
    return std::filesystem::exists(beside, ec) || !std::filesystem::exists(built, ec) ? beside : built;
}

// Loaded into an engine of any tunnel: only a file that root, or whoever owns this very
// program (a developer's build run as root), may change, and nobody else.
bool isTrusted(const std::filesystem::path& file) {
    struct stat info{}, self{};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & (S_IWGRP | S_IWOTH)) &&
           (info.st_uid == 0 || (::stat("/proc/self/exe", &self) == 0 && info.st_uid == self.st_uid));
}

}  // namespace

std::optional<uid_t> engineUserId() {
    if (::geteuid() != 0) return std::nullopt;
    static_assert(netext::EngineIdentityVariable == "KORVEX_ENGINE_UID");
    const char* text = std::getenv("KORVEX_ENGINE_UID");
    if (!text) return std::nullopt;
    uid_t id = 0;
    auto end = text + std::char_traits<char>::length(text);
    auto [rest, failed] = std::from_chars(text, end, id);
    if (failed != std::errc() || rest != end || !netext::isEngineIdentity(id)) return std::nullopt;
    return id;
}

foundation::Expected<foundation::Process::Privileges> enginePrivileges(std::vector<int> capabilities) {
    foundation::Process::Privileges privileges;
    if (::geteuid() == 0) {
        auto identity = engineUserId();
        if (!identity) return foundation::fail(engineError("This tunnel has no engine identity; no engine runs as root."));
        if (!isTrusted(nonDumpableLibrary()))
            return foundation::fail(engineError("The engines' library " + nonDumpableLibrary().string() +
                                                " is missing or others may change it; no engine starts without it."));
        privileges.user = *identity;
        privileges.group = static_cast<gid_t>(*identity);
        // The device group opens /dev/net/tun and nothing else.
        std::vector<gid_t> groups{static_cast<gid_t>(*identity)};
        group device{};
        group* found = nullptr;
        char buffer[16384];
        if (::getgrnam_r(std::string(netext::EngineDeviceGroupName).c_str(), &device, buffer, sizeof buffer, &found) == 0 && found)
            groups.push_back(found->gr_gid);
        privileges.supplementaryGroups = std::move(groups);
        privileges.capabilities = std::move(capabilities);
        privileges.boundingSetDrops = netext::tunnelBoundingSetDrops();
    }
    privileges.noNewPrivileges = true;
    privileges.parentDeathSignal = SIGTERM;
    return privileges;
}

std::map<std::string, std::string> engineEnvironment(std::map<std::string, std::string> environment) {
    environment.erase("LD_PRELOAD");
    if (::geteuid() == 0) environment["LD_PRELOAD"] = nonDumpableLibrary().string();
    return environment;
}

// The system call, not a wrapper: it changes the calling thread's credentials alone.
EngineGroupAccess::EngineGroupAccess(std::optional<gid_t> group) {
    if (group) previous_ = static_cast<gid_t>(::syscall(SYS_setfsgid, *group));
}

EngineGroupAccess::~EngineGroupAccess() {
    if (previous_) (void)::syscall(SYS_setfsgid, *previous_);
}

}  // namespace korvex
