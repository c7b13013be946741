/*
 * Finds and runs the root services' installer and checks whether a service is listening. run()
 * locates the installer near the running program, checks who owns it and who may write to it,
 * finds pkexec, then starts it and waits. Failures before the installer runs come back as errors,
 * while its own outcome comes back as a number.
 */
#include "kelvosdk/ServicesInstaller.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "foundation/Process.h"
#include "xpc/RuntimeDirectory.h"

namespace kelvosdk {

namespace {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// pkexec runs the file as root: only one that root owns and no one else may change.
std::optional<foundation::Error> unsafeForRoot(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return foundation::Error("KorvexServicesInstaller", ServicesInstaller::programMissingCode,
                                 "The services installer is missing");
    // Mode 0755 owned by user 0 passes; 0775 is refused because the group may write.
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return foundation::Error("KorvexServicesInstaller", EPERM,
                                 "The services installer is not owned by root alone");
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> ServicesInstaller::findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The root services find engine programs in the system folders whatever the user's PATH.
    directories += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const auto end = directories.find(':', start);
        const auto directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty entries are skipped, where a shell would take them as the current folder: "/a::/b"
        // gives /a, /b and then the three system folders.
        if (!directory.empty()) {
            const auto candidate = std::filesystem::path(directory) / name;
            if (isExecutableFile(candidate)) return candidate;
        }
        // The last entry has no colon after it. Without this break, npos + 1 would wrap to 0 and
        // the search would begin again.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> ServicesInstaller::installerPath() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // From /opt/app/lib/program the candidates lie in /opt/app/lib and then in /opt/app/bin.
    for (const auto& candidate : {self.parent_path() / programName, self.parent_path().parent_path() / "bin" / programName})
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

foundation::Expected<int> ServicesInstaller::run() {
    const auto installer = installerPath();
    if (!installer)
        return std::unexpected(
            foundation::Error("KorvexServicesInstaller", programMissingCode, "The services installer is missing"));
    if (auto unsafe = unsafeForRoot(*installer)) return std::unexpected(*unsafe);
    const auto pkexec = findProgram("pkexec");
    if (!pkexec)
        return std::unexpected(
            foundation::Error("KorvexServicesInstaller", programMissingCode, "pkexec is not installed"));
    auto result = foundation::Process::run(pkexec->string(), {installer->string()});
    if (!result) return std::unexpected(result.error());
    // With uncaughtSignal set, a status of 9 gives 137, the way shells report an end by signal.
    return result->uncaughtSignal ? 128 + result->status : result->status;
}

bool ServicesInstaller::serviceAnswers(std::string_view machServiceName) {
    const auto path = xpc::socketPath(machServiceName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address must keep a final zero byte, so a path that would fill sun_path exactly
    // is refused and not cut short.
    if (path.native().size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A listening socket is enough for success; nothing is sent, so the result says nothing about
    // the service's replies.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

std::vector<std::string> ServicesInstaller::enginePrograms(bool openVPN) {
    if (openVPN) return {"openvpn"};
    return {"wireguard-go", "wg"};
}

}  // namespace kelvosdk
