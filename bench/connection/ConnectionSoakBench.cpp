// Soak of the connection road: N connect/disconnect cycles through the SDK
// stand-in, the network-extension service and real openvpn in a lab. Prints
// the connect time's percentiles, the failed cycles, and how the service's
// descriptors and memory grew from the end of the warm-up cycles to the last. Needs root;
// run by hand (KORVEX_SOAK_CYCLES, default 100), never by the test suite.
//
// Every line of the service's log and its tunnels' is stamped as it arrives
// and kept, with its cycle and its time since that cycle's connect began, in
// /tmp/korvex-soak-<pid>-<transport>.log; the slowest connect is printed step by step, and
// every connect over 5 s is listed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kelvosdk/testing/KelvoControl.h"
#include "kelvosdk/KelvoManager.h"
#include "kelvosdk/KelvoManagerDelegate.h"
#include "kelvosdk/OpenVPNDialer.h"
#include "support/vpnlab/LabService.h"
#include "support/vpnlab/VpnLab.h"
#include "TunnelBench.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace kelvosdk;

// atoi gives 0 for text that does not begin with a number, so an unset, unreadable, zero or
// negative setting falls back to 100. It is read while the benchmark is being registered, so
// changing the variable later in the run has no effect.
int cycles() {
    const char* text = std::getenv("KORVEX_SOAK_CYCLES");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 100;
}

support::VpnLab* lab() { return tunnelbench::lab(); }

// Counts the calls that end a connect or a disconnect.
class CountingDelegate final : public KelvoManagerDelegate {
public:
    void kelvoManagerDidInitialized(KelvoManager&) override {}
    void kelvoManagerDidConnecting(KelvoManager&) override {}
    void kelvoManagerDidConnect(const KelvoConnectionDetails&) override { bump(connects_); }
    void kelvoManagerDidPaused(KelvoManager&) override {}
    void kelvoManagerDidDisconnect(const KelvoConnectionDetails&) override { bump(disconnects_); }
    void kelvoManagerOnUnableToAccessInternet(KelvoManager&, const KelvoConnectionDetails&) override {}
    void kelvoManagerOnRedialing(const KelvoConnectionDetails&, const std::optional<foundation::Error>&) override {}
    void kelvoManagerDialErrorReceived(const std::optional<foundation::Error>&, const KelvoConnectionDetails&) override {
        bump(dialErrors_);
    }
    void kelvoManagerDidReceivedConnectedLocation(const std::optional<KelvoLocation>&,
                                                  const std::optional<foundation::Error>&) override {}

    // True when one more connect (or disconnect) than `before` arrived in time; a dial error ends the wait.
    bool waitConnect(int before, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        // Dial errors of earlier cycles are already in this count, so only one that arrives during
        // the wait ends it early.
        int errors = dialErrors_;
        changed_.wait_for(lock, timeout, [&] { return connects_ > before || dialErrors_ > errors; });
        // The counter decides, not the result of wait_for, which is also true when a dial error
        // ended the wait.
        return connects_ > before;
    }
    // `before` has to be read before the disconnect is requested. A callback that arrives ahead of
    // this call then already satisfies the condition, and the wait returns at once.
    bool waitDisconnect(int before, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return disconnects_ > before; });
    }
    int connects() {
        std::lock_guard lock(mutex_);
        return connects_;
    }
    int disconnects() {
        std::lock_guard lock(mutex_);
        return disconnects_;
    }

private:
    // The counter changes under the mutex that the waiters hold while they test it, so a callback
    // cannot slip in between a waiter's test and its sleep and be missed.
    void bump(int& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int connects_ = 0, disconnects_ = 0, dialErrors_ = 0;
};

// Counts the entries of the process's fd directory. The error_code overloads keep a process that
// has gone from throwing: a directory that cannot be opened counts as 0.
std::size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The number follows the six characters of "VmRSS:"; atol skips the blanks before it and stops at
// the unit, so "VmRSS:  5120 kB" gives 5120. The result is -1 when the status cannot be read or
// has no such line.
long residentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

using Clock = std::chrono::steady_clock;

// The service's standard error, cut into lines stamped on arrival.
class StampedLog {
public:
    struct Line {
        // When the chunk that completed the line arrived, not when the service wrote it.
        Clock::time_point at;
        std::string text;
    };

    explicit StampedLog(const fs::path& file) : file_(file) {}

    // A chunk may end in the middle of a line, so the tail waits in partial_ for its newline. For
    // "ab\ncd" the line "ab" is stored and "cd" is kept until a later chunk completes it; lines
    // completed by one chunk share one stamp.
    void feed(std::string_view chunk) {
        // Taken before the lock, so time spent waiting for the mutex does not shift the stamp.
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        partial_.append(chunk);
        for (std::size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1)) {
            lines_.push_back({now, partial_.substr(0, end)});
            file_ << "cycle " << cycle_ << " +" << milliseconds(cycleBegin_, now) << " ms " << lines_.back().text << '\n';
        }
    }

    // A cycle's connect begins: later lines are timed from here.
    std::size_t begin(int cycle, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        cycle_ = cycle;
        cycleBegin_ = at;
        file_ << "cycle " << cycle << " +0 ms (connect requested)\n";
        // The mark is the index that the next line will get. It stays valid only until between()
        // drops lines from the front, so each cycle takes a new one.
        return lines_.size();
    }

    void note(std::string_view text, Clock::time_point at) {
        std::lock_guard lock(mutex_);
        // Written to the file only, so notes do not show up in between(). std::endl also pushes
        // out the lines that feed() left in the stream's buffer.
        file_ << "cycle " << cycle_ << " +" << milliseconds(cycleBegin_, at) << " ms (" << text << ")" << std::endl;
    }

    // The lines from `mark` on that arrived before `until`.
    std::vector<Line> between(std::size_t mark, Clock::time_point until) {
        std::lock_guard lock(mutex_);
        std::vector<Line> found;
        // Relies on lines_ being in order of arrival: the copy stops at the first line stamped
        // after `until`.
        for (std::size_t i = mark; i < lines_.size() && lines_[i].at <= until; ++i) found.push_back(lines_[i]);
        // Only what a report may need is kept.
        if (lines_.size() > 100000) lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(mark));
        return found;
    }

    void flush() {
        std::lock_guard lock(mutex_);
        file_.flush();
    }

    static long milliseconds(Clock::time_point from, Clock::time_point to) {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    }

private:
    std::mutex mutex_;
    std::ofstream file_;
    std::string partial_;
    std::vector<Line> lines_;
    int cycle_ = 0;
    // Lines that arrive before the first begin() are filed under cycle 0 and timed from the
    // construction of the log.
    Clock::time_point cycleBegin_ = Clock::now();
};

// Takes its own copy because it sorts, which leaves the caller's values in cycle order.
double percentile(std::vector<double> values, double p) {
    // Also keeps size() - 1 below from wrapping around when no cycle connected.
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank without interpolating. With 100 values, p 90 gives 0.9 * 99 + 0.5
    // = 89.6, so index 89, the 90th smallest.
    auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Runs once per transport, with a service and a log of its own. Each cycle marks the log, requests
// a connect, waits for the delegate, keeps the log lines if it was the slowest so far,
// disconnects, and samples the service's descriptors and memory. The counters and the printed
// report are made after the last cycle.
void connectDisconnectSoak(benchmark::State& state) {
    auto* l = lab();
    if (!l) {
        state.SkipWithError("no lab (needs root, /dev/net/tun and openvpn)");
        return;
    }
    const std::string transport = state.range(0) == 0 ? "UDP" : "TCP";
    const auto logFile = fs::path("/tmp") / ("korvex-soak-" + std::to_string(::getpid()) + "-" + transport + ".log");
    // Declared before the service, whose log handler holds a reference to it, so it is destroyed
    // after the service.
    StampedLog log(logFile);
    support::LabService service(*l, l->work() / "soak");
    // Set before start(), so that the service's first lines are caught too.
    service.setLogHandler([&log](std::string_view chunk) { log.feed(chunk); });
    if (!service.start()) {
        state.SkipWithError("no network-extension service");
        return;
    }
    KelvoControl::reset();
    KelvoConfiguration configuration;
    configuration.appGroupIdentifier = "group.korvex.bench";
    configuration.tunnelProviderBundleIdentifier = "com.korvex.KorvexPacketTunnel";
    auto manager = KelvoManager::sharedInstanceWithKelvoConfiguration(configuration);
    auto delegate = std::make_shared<CountingDelegate>();
    manager->setDelegate(delegate);
    OpenVPNDialer::Settings settings;
    settings.profileDirectory = l->profileFolder();
    manager->setDialer(OpenVPNDialer::make(settings));
    manager->setKelvoCredential(KelvoCredential(std::string(support::VpnLab::Username), std::string(support::VpnLab::Password)));
    KelvoCity city;
    city.cityId = 7;
    city.name = "Lab city";
    city.country = "LB";
    city.data_centers = std::vector<KelvoDatacenters>{{support::VpnLab::DataCentre, std::string(support::VpnLab::ServerAddress), 0, "dc70.lab.test"}};
    KelvoCountry country;
    country.country = "LB";
    country.name = "Lab";
    country.cities = std::vector<KelvoCity>{city};
    KelvoControl(manager).setInventory({country});

    std::vector<double> connectMs;
    int failures = 0;
    std::size_t firstFds = 0, lastFds = 0;
    long firstRss = 0, lastRss = 0;
    // Short runs warm up for one cycle only, so that some are left to show growth: 5 cycles take
    // the baseline after the first and leave 4, while 100 take it after the third.
    const int warmUp = state.max_iterations > 6 ? 3 : 1;
    int cycle = 0;
    // Below any measured time, so the first cycle always fills the slowest record.
    double slowestMs = -1;
    int slowestCycle = 0;
    std::vector<StampedLog::Line> slowestLines;
    Clock::time_point slowestBegin;
    std::vector<std::pair<int, double>> overFive;
    for (auto _ : state) {
        // Read before the request, so a connect reported before waitConnect() begins still counts
        // as new.
        int connects = delegate->connects();
        auto begin = Clock::now();
        // The mark comes before the request, so the connect's earliest log lines belong to this
        // cycle.
        const auto mark = log.begin(cycle + 1, begin);
        manager->connectWithProperties(KelvoProperties::initWithCity(city, KelvoProtocol(transport)), {}, {});
        bool connected = delegate->waitConnect(connects, 60s);
        const auto end = Clock::now();
        auto elapsed = std::chrono::duration<double>(end - begin).count();
        log.note(connected ? "connected" : "no connect", end);
        // Only the span from request to answer is reported as the iteration's time; the
        // disconnect, the draining and the /proc reads below stay out of it.
        state.SetIterationTime(elapsed);
        // Failed cycles stay out of the percentiles, where their waiting time would pass for a
        // connect time.
        if (connected) connectMs.push_back(elapsed * 1000);
        else ++failures;
        if (elapsed * 1000 > 5000) overFive.emplace_back(cycle + 1, elapsed * 1000);
        // Called in every cycle, not just for a new slowest one, because it also trims the stored
        // lines.
        auto lines = log.between(mark, end);
        if (elapsed * 1000 > slowestMs) {
            slowestMs = elapsed * 1000;
            slowestCycle = cycle + 1;
            slowestLines = std::move(lines);
            slowestBegin = begin;
        }
        int disconnects = delegate->disconnects();
        manager->disconnectVPN();
        // The wait is skipped after a failed connect, so a cycle adds at most one failure and does
        // not spend 30 s on a disconnect that may never be reported.
        if (connected && !delegate->waitDisconnect(disconnects, 30s)) ++failures;
        KelvoControl::drain();
        // The first cycles set up what the service keeps (threads' memory arenas); growth is measured after them.
        if (++cycle == warmUp) {
            firstFds = openDescriptors(service.pid());
            firstRss = residentKilobytes(service.pid());
        }
        // Overwritten in each cycle, so the values of the final one remain.
        lastFds = openDescriptors(service.pid());
        lastRss = residentKilobytes(service.pid());
    }
    state.counters["connect_p50_ms"] = percentile(connectMs, 50);
    state.counters["connect_p90_ms"] = percentile(connectMs, 90);
    state.counters["connect_p99_ms"] = percentile(connectMs, 99);
    state.counters["failures"] = failures;
    // Converted before subtracting, because the unsigned difference would wrap if descriptors were
    // released: 20 to 18 must give -2.
    state.counters["service_fd_growth"] = static_cast<double>(lastFds) - static_cast<double>(firstFds);
    state.counters["service_rss_growth_kB"] = static_cast<double>(lastRss - firstRss);
    std::printf("%s: %zu connects, %d failures; connect ms p50 %.0f p90 %.0f p99 %.0f; service (pid %d) descriptors %zu -> %zu, "
                "resident %ld kB -> %ld kB\n",
                transport.c_str(), connectMs.size(), failures, percentile(connectMs, 50), percentile(connectMs, 90),
                percentile(connectMs, 99), static_cast<int>(service.pid()), firstFds, lastFds, firstRss, lastRss);
    std::printf("%s: slowest connect %.0f ms (cycle %d); its steps, ms since the connect began (+ms since the line "
                "before):\n",
                transport.c_str(), slowestMs, slowestCycle);
    long previous = 0;
    for (const auto& line : slowestLines) {
        // Lines at 120 ms and 450 ms print as 120 (+120) and 450 (+330).
        const long at = StampedLog::milliseconds(slowestBegin, line.at);
        std::printf("  %6ld (+%5ld) %s\n", at, at - previous, line.text.c_str());
        previous = at;
    }
    // The closing step is what remains between the last log line and the end of the wait.
    std::printf("  %6.0f (+%5.0f) connected\n", slowestMs, slowestMs - static_cast<double>(previous));
    std::printf("%s: %zu connects over 5 s", transport.c_str(), overFive.size());
    for (const auto& [over, ms] : overFive) std::printf("; cycle %d %.0f ms", over, ms);
    std::printf("\nwhole stamped log: %s\n", logFile.c_str());
    std::fflush(stdout);
    // Lines that arrived after the last note may still be in the stream's buffer, so they are
    // written out once the path has been printed.
    log.flush();
    manager.reset();
    KelvoControl::reset();
    service.stop();
}

// The variable exists for its initializer, which registers the benchmark during static
// initialization. Argument 0 runs UDP and 1 runs TCP. The fixed iteration count keeps the library
// from choosing its own, and it is the max_iterations that the warm-up is chosen by.
const auto* registered = benchmark::RegisterBenchmark("connectDisconnectSoak", connectDisconnectSoak)
                             ->Arg(0)
                             ->Arg(1)
                             ->ArgName("tcp")
                             ->UseManualTime()
                             ->Iterations(cycles())
                             ->Unit(benchmark::kMillisecond);

}  // namespace
