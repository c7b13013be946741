// Round trip of "isAnyFirewallEnabled" from the client: the socket, the
// keyed archives, the helper's dispatch and its pfctl | grep pipeline (pfctl
// played by a tiny script).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "EmbeddedPropertyLists.h"
#include "Helper.h"
#include "xpc/HelperClient.h"

namespace {

namespace fs = std::filesystem;

void IsAnyFirewallEnabledRoundTrip(benchmark::State& state) {
    auto dir = fs::temp_directory_path() / ("korvex-helper-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    std::ofstream(dir / "pfctl") << "#!/bin/sh\necho 'Status: Enabled'\n";
    fs::permissions(dir / "pfctl", fs::perms(0755));
    ::setenv("KORVEX_RUNTIME_DIR", (dir / "run").c_str(), 1);

    korvex::HelperSettings settings;
    settings.pfctl = dir / "pfctl";
    settings.grep = "/usr/bin/grep";
    settings.launchctl = "/bin/false";
    settings.ruleDirectory = dir;
    auto listener = xpc::Listener::forMachService(settings.label);
    if (!listener) {
        state.SkipWithError("no listener");
        return;
    }
    auto helper = std::make_shared<korvex::Helper>(std::move(*listener), settings,
                                                   korvex::embeddedInfoDictionary(),
                                                   [](const xpc::Connection&) { return true; });
    helper->resume();
    xpc::HelperClient::Options options;
    options.requiredPeerUid = ::getuid();
    auto client = xpc::HelperClient::connect(options);
    if (!client) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        std::promise<int> done;
        (*client)->isAnyFirewallEnabled([&](foundation::Expected<int> s) { done.set_value(s.value_or(-9)); });
        benchmark::DoNotOptimize(done.get_future().get());
    }
    (*client)->invalidate();
    helper.reset();
    fs::remove_all(dir);
}
BENCHMARK(IsAnyFirewallEnabledRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
