#pragma once

// A connect attempt to a control socket made by a process of the given identity
// (user, group and only these groups), as an engine or a user would make it.

#include <grp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kelvosdk {

// Its errno, 0 once connected, -1 when the attempt could not be made.
inline int connectAs(uid_t user, gid_t group, std::vector<gid_t> groups, const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The system calls themselves: this child of a threaded test changes only its own credentials.
        if (fd < 0 || ::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, group, group, group) != 0 || ::syscall(SYS_setresuid, user, user, user) != 0)
            ::_exit(255);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// The device group the engines have besides their own, when it exists.
inline std::vector<gid_t> engineGroups(gid_t own) {
    std::vector<gid_t> groups{own};
    if (const group* device = ::getgrnam("korvex-engine")) groups.push_back(device->gr_gid);
    return groups;
}

}  // namespace kelvosdk
