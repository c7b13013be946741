/*
 * Ends a charon process that outlived its tunnel and removes the policy rule and routes it left in
 * the kernel. A record file pairs the pid with the start time from /proc, and the sweep signals
 * the process only while both still match and its program is charon. Signals go through a pidfd.
 * Routing is edited over one netlink socket, one request at a time, with each answer read to its
 * end before the next is sent. The process is dealt with before the routing.
 */
#include "IkeSweep.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/Log.h"

namespace netext {
namespace {

const foundation::Logger& logger() {
    static const foundation::Logger log("com.korvex.netext", "IkeSweep");
    return log;
}

// started is used as the kernel prints it and only compared for equality. A zombie still has its
// pid and start time in /proc although it no longer runs, so it needs its own flag.
struct ProcessState {
    unsigned long long started = 0;
    bool zombie = false;
};

// Field 22 of /proc/<pid>/stat, the start time: with the pid, it names one process for good.
std::optional<ProcessState> stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so counting starts after the last one. The state is then field 3, and the loop from 4 to 22
    // leaves the start time in field.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state, field;
    if (!(fields >> state)) return std::nullopt;
    for (int i = 4; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    ProcessState out;
    out.zombie = state == "Z";
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out.started);
    // The number has to fill the whole field; a value parsed in part could never be trusted to
    // identify a process.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return out;
}

bool isCharon(pid_t pid) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // A charon still running from a program replaced by an upgrade is charon too.
    return !ec && (program == CharonProgram || program == std::string(CharonProgram) + " (deleted)");
}

// One rtnetlink socket; each request is answered by its ack or its dump.
class Rtnl {
public:
    Rtnl() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Rtnl() {
        if (fd_ >= 0) ::close(fd_);
    }
    Rtnl(const Rtnl&) = delete;
    Rtnl& operator=(const Rtnl&) = delete;
    bool ok() const { return fd_ >= 0; }

    struct Answer {
        int error = 0;  // the ack's error number, 0 for success
        std::vector<std::vector<char>> parts;
    };
    // Sends one request and reads until NLMSG_DONE closes a dump or NLMSG_ERROR brings the ack or
    // a failure. Messages in between are copied whole, header included. The request must therefore
    // ask for an ack or a dump, or nothing would end the loop.
    Answer exchange(std::vector<char> request) {
        Answer answer;
        auto* header = reinterpret_cast<nlmsghdr*>(request.data());
        // Length and number are set here for every request. request() leaves the length at 0
        // because attributes may follow, and a listed route sent back as a deletion still carries
        // the number of its dump.
        header->nlmsg_len = static_cast<std::uint32_t>(request.size());
        header->nlmsg_seq = ++sequence_;
        if (::send(fd_, request.data(), request.size(), 0) < 0) {
            answer.error = errno;
            return answer;
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                answer.error = n < 0 ? errno : EIO;
                return answer;
            }
            auto left = static_cast<int>(n);
            for (auto* part = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(part, left); part = NLMSG_NEXT(part, left)) {
                if (part->nlmsg_seq != sequence_) continue;
                if (part->nlmsg_type == NLMSG_DONE) return answer;
                if (part->nlmsg_type == NLMSG_ERROR) {
                    // The kernel sends a negated errno: 0 stays 0, and -2 becomes 2.
                    answer.error = -static_cast<const nlmsgerr*>(NLMSG_DATA(part))->error;
                    return answer;
                }
                answer.parts.emplace_back(reinterpret_cast<char*>(part), reinterpret_cast<char*>(part) + part->nlmsg_len);
            }
        }
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

template <class Body>
std::vector<char> request(std::uint16_t type, std::uint16_t flags, const Body& body) {
    // NLMSG_SPACE pads the body, so that the first attribute starts aligned.
    std::vector<char> out(NLMSG_SPACE(sizeof(Body)), 0);
    auto* header = reinterpret_cast<nlmsghdr*>(out.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
    std::memcpy(NLMSG_DATA(header), &body, sizeof(Body));
    return out;
}

void addAttribute(std::vector<char>& out, std::uint16_t type, std::uint32_t value) {
    auto at = out.size();
    out.resize(at + RTA_SPACE(sizeof(value)), 0);
    // Looked up after the resize, which may have moved the bytes. rta_len counts the attribute's
    // own header too: 8 for a value of 4 bytes.
    auto* attribute = reinterpret_cast<rtattr*>(out.data() + at);
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(sizeof(value));
    std::memcpy(RTA_DATA(attribute), &value, sizeof(value));
}

std::uint32_t tableOf(const nlmsghdr* header) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    // The header field is a single byte and cannot hold a table such as 1000, so an RTA_TABLE
    // attribute, when there is one, replaces it.
    std::uint32_t table = route->rtm_table;
    int length = static_cast<int>(RTM_PAYLOAD(header));
    for (const auto* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length))
        if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
            std::memcpy(&table, RTA_DATA(a), sizeof(table));
    return table;
}

}  // namespace

// Writes the two numbers in the order sweepIkeFolder() reads them back: pid 1234 started at 5678
// gives "1234 5678" and a newline.
std::string charonRecord(pid_t pid) {
    auto state = stateOf(pid);
    return state ? std::to_string(pid) + " " + std::to_string(state->started) + "\n" : std::string();
}

void removeCharonRouting() {
    Rtnl rtnl;
    if (!rtnl.ok()) return;
    for (int family : {AF_INET, AF_INET6}) {
        // Every copy of the rule: charons killed one after another may each have left one.
        for (int i = 0; i < 16; ++i) {
            // Each pass deletes one matching rule, and the first error, such as no match being
            // left, ends the loop. The limit of 16 keeps it finite.
            fib_rule_hdr rule{};
            rule.family = static_cast<std::uint8_t>(family);
            rule.table = CharonRoutingTable;
            rule.action = FR_ACT_TO_TBL;
            auto remove = request(RTM_DELRULE, NLM_F_REQUEST | NLM_F_ACK, rule);
            addAttribute(remove, FRA_PRIORITY, CharonRoutingTable);
            addAttribute(remove, FRA_TABLE, CharonRoutingTable);
            if (rtnl.exchange(std::move(remove)).error != 0) break;
        }
        rtmsg all{};
        all.rtm_family = static_cast<unsigned char>(family);
        // The dump request names only the family, so the table is filtered here. The routes are
        // collected before the first deletion is sent.
        std::vector<std::vector<char>> ours;
        for (auto& part : rtnl.exchange(request(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, all)).parts) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(part.data());
            if (header->nlmsg_type == RTM_NEWROUTE && tableOf(header) == CharonRoutingTable) ours.push_back(std::move(part));
        }
        // The route as the kernel listed it is the exact key to delete it by.
        for (auto& part : ours) {
            auto* header = reinterpret_cast<nlmsghdr*>(part.data());
            header->nlmsg_type = RTM_DELROUTE;
            header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
            (void)rtnl.exchange(std::move(part));
        }
    }
}

void sweepIkeFolder(const std::filesystem::path& folder, bool routingInUse) {
    std::ifstream in(folder / CharonRecordName);
    long long recordedPid = 0;
    unsigned long long recordedStart = 0;
    // Without a readable record only the routing is dealt with. The range shuts out negative
    // numbers, 0 and 1, and ends below 4194304, so the cast to pid_t cannot change the value.
    if (in >> recordedPid >> recordedStart && recordedPid > 1 && recordedPid < (1LL << 22)) {
        auto pid = static_cast<pid_t>(recordedPid);
        // The pidfd holds the process, so the checks and the signals reach the same one.
        int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // Reads /proc afresh on each call. A zombie counts as ended; otherwise the waits below
        // would run to their limits for a process that only awaits its parent.
        auto alive = [&] {
            auto state = stateOf(pid);
            return state && state->started == recordedStart && !state->zombie;
        };
        if (handle >= 0 && alive() && isCharon(pid)) {
            logger().info("Ending the charon {} that outlived its tunnel", pid);
            // On TERM charon takes its SAs down and tells the server; a hung one is killed.
            (void)::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (alive() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (alive()) {
                (void)::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
                // Up to 20 pauses of 50 ms, about a second, for the kill to take effect; after
                // that the sweep goes on regardless.
                for (int i = 0; i < 20 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (handle >= 0) ::close(handle);
    }
    // Also runs when no process was found, since rule and routes can outlive their charon. Every
    // charon uses the same table, so the caller has to pass true while another one needs it.
    if (!routingInUse) removeCharonRouting();
}

}  // namespace netext
