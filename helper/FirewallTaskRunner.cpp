/*
 * Runs pfctl, grep and launchctl as child processes to switch a packet filter on and off, query it
 * and unload the daemon, and hands each outcome to a completion as an exit status, or -1 for a
 * refusal or a failed start. Switching, the status query and the unload go through one serial
 * queue, so they do not interleave. A file records which user loaded the rules, and that record
 * decides who may replace, remove or search them. The mutex guards only the map of processes
 * started without waiting.
 */
#include "FirewallTaskRunner.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "RuleFile.h"
#include "foundation/FileUtilities.h"
#include "foundation/Log.h"
#include "pf/FirewallPolicy.h"

namespace korvex {

namespace {

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's top bits give the number of continuation bytes: 0xC3 >> 5 is 0x6, so one
        // follows, and 0xA9 >> 6 is 0x2, so that one fits.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
        // A sequence cut off by the end is refused: a lead byte asking for two more at index 0 of
        // a 2-byte text gives 2 >= 2.
        if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

void toStandardOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void toStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// An abnormal end is moved up by 128, as shells do, so status 9 becomes 137 and cannot be mistaken
// for the -1 of a program that never started.
int exitStatus(const foundation::Process& process) {
    return process.terminationReason() == foundation::Process::TerminationReason::exit
               ? process.terminationStatus()
               : 128 + process.terminationStatus();
}

// Whether a process runs whose real or effective user is this one.
bool processesOf(uid_t user) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this open; the stream then yields no lines and
        // the entry is passed over.
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (!line.starts_with("Uid:")) continue;
            char* end = nullptr;
            // The line lists the real user id first and the effective one second, so the second
            // parse resumes where the first stopped.
            const auto real = std::strtoul(line.c_str() + 4, &end, 10);
            const auto effective = std::strtoul(end, nullptr, 10);
            if (real == user || effective == user) return true;
            break;
        }
    }
    return false;
}

}  // namespace

FirewallTaskRunner::FirewallTaskRunner(HelperSettings settings, foundation::Dictionary info)
    : settings_(std::move(settings)), info_(std::move(info)), workQueue_("com.korvexvpn.helper.work") {}

FirewallTaskRunner::~FirewallTaskRunner() {
    // Processes still running end outside the lock: each one waits for its
    // termination handler, which takes the lock.
    std::map<foundation::Process*, std::unique_ptr<foundation::Process>> running;
    {
        std::lock_guard lock(mutex_);
        // Once swapped out, a process is no longer found by its termination handler, which then
        // leaves ownership with this local map and only reports the status.
        running.swap(running_);
    }
}

std::filesystem::path FirewallTaskRunner::ruleFilePath() const {
    return settings_.ruleFilePath(info_);
}

foundation::Expected<void> FirewallTaskRunner::writeFirewallRules(std::string_view rules) {
    // A client may switch the kill switch on, and nothing else: any text but
    // the kill switch's own would let it rewrite root's firewall at will.
    if (!pf::killSwitchPolicy(rules))
        return foundation::fail(foundation::Error("KorvexHelperTool", 1, "the rule text is not the kill switch's"));
    return RuleFile::write(ruleFilePath(), rules);
}

std::optional<uid_t> FirewallTaskRunner::owner() const {
    auto bytes = foundation::readFile(settings_.ownerFilePath(info_));
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // The longest text setOwner writes is ten digits and a newline, 11 characters. A missing,
    // empty, longer or non-numeric file counts as no owner.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789\n") != std::string::npos)
        return std::nullopt;
    return static_cast<uid_t>(std::strtoul(text.c_str(), nullptr, 10));
}

foundation::Expected<void> FirewallTaskRunner::setOwner(std::optional<uid_t> user) {
    const auto path = settings_.ownerFilePath(info_);
    if (user) return foundation::writeFileAtomically(path, fmt::format("{}\n", *user), 0600);
    std::error_code ec;
    // Removing a file that is not there sets no error, so clearing an absent owner succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return foundation::fail(foundation::Error("KorvexHelperTool", 2, ec.message()));
    return {};
}

// Root always may, and so may anyone when no owner is recorded. With 1000 recorded, user 1001 is
// refused while a process of 1000 runs and admitted once none is left.
bool FirewallTaskRunner::mayTouch(uid_t user) const {
    if (user == 0) return true;
    auto loadedBy = owner();
    return !loadedBy || *loadedBy == user || !processesOf(*loadedBy);
}

void FirewallTaskRunner::enableFirewall(uid_t user, std::string rules, std::function<void()> written,
                                        Completion completion) {
    // On the serial queue, so no other request comes between the owner's check and the load.
    workQueue_.async([this, user, rules = std::move(rules), written = std::move(written),
                      completion = std::move(completion)] {
        if (!mayTouch(user)) {
            foundation::trace("kill switch of another user refused to user {}", user);
            return completion(-1);
        }
        // Read before setOwner overwrites it, so that a failed load can put the earlier owner
        // back.
        const auto before = owner();
        auto stored = writeFirewallRules(rules);
        if (stored) stored = setOwner(user);
        if (!stored) {
            foundation::trace("rule file not written: {}", stored.error().localizedDescription());
            return completion(-1);
        }
        // Called once rules and owner are stored but before pfctl starts, so it says nothing about
        // whether the load worked.
        if (written) written();
        int status = runToEnd(settings_.pfctl, {"-Fa", "-f", ruleFilePath().string(), "-e"}, {}, nullptr);
        // The new owner's rules did not load, so the record returns to the earlier user, or is
        // removed if there was none. The rule file keeps the new text.
        if (status != 0 && before != user) (void)setOwner(before);
        completion(status);
    });
}

void FirewallTaskRunner::disableFirewall(uid_t user, Completion completion) {
    workQueue_.async([this, user, completion = std::move(completion)] {
        if (!mayTouch(user)) {
            foundation::trace("kill switch of another user kept for user {}", user);
            return completion(-1);
        }
        int status = runToEnd(settings_.pfctl, {"-d"}, {}, nullptr);
        // The owner is forgotten only after pfctl succeeds; on failure the rules may still be
        // active and stay reserved for that user.
        if (status == 0) (void)setOwner(std::nullopt);
        completion(status);
    });
}

// Returns without waiting for the program; the completion comes from the termination handler, or
// from here with -1 if the start fails.
void FirewallTaskRunner::launch(const std::filesystem::path& program,
                                std::vector<std::string> arguments, Completion completion) {
    auto process = std::make_unique<foundation::Process>(program.string(), std::move(arguments));
    auto* raw = process.get();
    process->setStandardOutputHandler(toStandardOutput);
    process->setStandardErrorHandler(toStandardError);
    // The reply goes last: once the client has it, the runner may be gone.
    process->setTerminationHandler([this, completion](foundation::Process& ended) {
        // Declared outside the lock's scope so the process outlives its map entry: exitStatus
        // still reads it below, and it is destroyed without the mutex held.
        std::unique_ptr<foundation::Process> done;
        {
            std::lock_guard lock(mutex_);
            if (auto it = running_.find(&ended); it != running_.end()) {
                done = std::move(it->second);
                running_.erase(it);
            }
        }
        completion(exitStatus(ended));
    });
    // Registered before the start, because a short program may end, and its handler look for the
    // entry, before launch returns. The lock is released first since that handler takes it too.
    std::unique_lock lock(mutex_);
    running_.emplace(raw, std::move(process));
    lock.unlock();
    auto launched = raw->launch();
    if (!launched) {
        foundation::trace("could not start {}: {}", program.string(),
                          launched.error().localizedDescription());
        lock.lock();
        running_.erase(raw);
        lock.unlock();
        completion(-1);
    }
}

// Blocks until the program ends, which keeps the serial queue's steps in order. With an output
// pointer the standard output is collected there instead of being passed on; errors are passed on
// either way.
int FirewallTaskRunner::runToEnd(const std::filesystem::path& program,
                                 std::vector<std::string> arguments, std::string input,
                                 std::string* output) {
    foundation::Process process(program.string(), std::move(arguments));
    process.setStandardInput(std::move(input));
    process.setStandardErrorHandler(toStandardError);
    if (!output) process.setStandardOutputHandler(toStandardOutput);
    auto launched = process.launchAndWait();
    if (!launched) {
        foundation::trace("could not start {}: {}", program.string(),
                          launched.error().localizedDescription());
        return -1;
    }
    if (output) *output = process.standardOutput();
    return exitStatus(process);
}

void FirewallTaskRunner::pfStatusPipeline(std::shared_ptr<xpc::AppProtocol> app,
                                          Completion completion) {
    workQueue_.async([this, app = std::move(app), completion = std::move(completion)] {
        std::string listing;
        int status = runToEnd(settings_.pfctl, {"-si"}, {}, &listing);
        // Only the copy for the app and standard output depends on valid text; the search below
        // gets the listing regardless.
        if (status != -1 && !listing.empty() && validUtf8(listing)) {
            app->logWithStdErr(listing);
            toStandardOutput(listing);
        }
        if (status == -1) {
            completion(-1);
            return;
        }
        // As in a shell pipeline, the last program's status counts: grep gives 0 when the line is
        // there and 1 when it is not.
        completion(runToEnd(settings_.grep, {"Status: Enabled"}, listing, nullptr));
    });
}

// Runs on the caller's thread, not queueing itself. A nonzero incoming status is logged and
// returned unchanged, without asking pfctl for its rules.
void FirewallTaskRunner::addressPresentPipeline(int status, std::shared_ptr<xpc::AppProtocol> app, uid_t user,
                                                std::string address, Completion completion) {
    std::string report = fmt::format("Enabled result: {}\n", status);
    if (status != 0) {
        app->logWithStdErr(report);
        completion(status);
        return;
    }
    if (!mayTouch(user)) {
        // Another user's rules name their server: not theirs to read.
        app->logWithStdErr(report + "Address present result: 1");
        // The same answer as grep's for no match, so the caller sees the address as absent.
        completion(1);
        return;
    }
    std::string listing;
    int listed = runToEnd(settings_.pfctl, {"-sr"}, {}, &listing);
    if (listed == -1) {
        completion(-1);
        return;
    }
    if (validUtf8(listing)) report += listing;
    // Fixed string, whole word: "10.0.0.1" is not found inside "10.0.0.10".
    int found = runToEnd(settings_.grep, {"-F", "-w", "-e", address}, listing, nullptr);
    // The collected report reaches the app only when the search fails; on a match it is dropped
    // and the completion alone gives the answer.
    if (found != 0) {
        report += fmt::format("Address present result: {}", found);
        app->logWithStdErr(report);
    }
    completion(found);
}

// Queued behind earlier firewall work, but the queue is free again as soon as launchctl has
// started.
void FirewallTaskRunner::unloadHelperDaemon(Completion completion) {
    workQueue_.async([this, completion = std::move(completion)] {
        launch(settings_.launchctl, {"unload", settings_.launchDaemonPlistPath().string()},
               completion);
    });
}

}  // namespace korvex
