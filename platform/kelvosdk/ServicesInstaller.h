#pragma once

// The root services (the helper and the network-extension service) as the app sees them:
// whether they answer, whether the engine programs a protocol needs are there, and their
// installer, a root-owned program beside the helper, run through pkexec by argument list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"

namespace kelvosdk {

class ServicesInstaller final {
public:
    static constexpr const char* programName = "KorvexServicesInstaller";
    static constexpr std::int64_t programMissingCode = 127;

    // Beside the running program, else in the bin/ next to its folder (the build's tests).
    static std::optional<std::filesystem::path> installerPath();
    static std::optional<std::filesystem::path> findProgram(std::string_view name);
    // The installer's exit status. Blocks until it ends: never call it on the main thread.
    static foundation::Expected<int> run();

    // Whether a service's socket takes a connection.
    static bool serviceAnswers(std::string_view machServiceName);
    // The engine programs a protocol's dial needs; none for WireGuard until its dial is built.
    static std::vector<std::string> enginePrograms(bool openVPN);
};

}  // namespace kelvosdk
