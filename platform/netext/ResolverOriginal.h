#pragma once

// The resolver file as it was before the first tunnel changed it, kept in the
// service's runtime folder so it outlives any tunnel, and the service too. The
// service saves it before the first tunnel starts and puts it back when the
// last tunnel ends, however it ended; a service that starts after one died puts
// back what that one saved. A file a tunnel wrote is never taken as original.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"

namespace netext {

class ResolverOriginal final {
public:
    // Every resolver file a tunnel writes starts with this line's beginning.
    static constexpr std::string_view writtenMarker = "# written by the KorvexVPN tunnel";
    static bool isTunnelWritten(std::string_view content);

    static std::optional<std::string> readFile(const std::filesystem::path& path);
    // In place, not by rename: the resolver file may be a bind mount.
    static foundation::Expected<void> writeInPlace(const std::filesystem::path& path, const std::string& content);
    // Owner-only, by rename, so a crash never leaves a torn copy.
    static foundation::Expected<void> writeAtomically(const std::filesystem::path& path, const std::string& content);

    // The resolver file is not touched when systemd-resolved keeps DNS per link.
    ResolverOriginal(std::filesystem::path resolverFile, std::filesystem::path savedFile, bool resolverFileUsed);
    ResolverOriginal(const ResolverOriginal&) = delete;
    ResolverOriginal& operator=(const ResolverOriginal&) = delete;

    // At the service's start: puts back the original a dead service saved.
    void recover();
    void tunnelStarting();
    void tunnelEnded();

    const std::filesystem::path& savedFile() const { return savedFile_; }

private:
    void restoreLocked();

    const std::filesystem::path resolverFile_;
    const std::filesystem::path savedFile_;
    const bool resolverFileUsed_;
    std::mutex mutex_;
    int tunnels_ = 0;
};

}  // namespace netext
