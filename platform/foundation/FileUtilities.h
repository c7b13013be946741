#pragma once

// Whole-file reads and crash-safe whole-file writes. A writer that dies at any
// moment leaves either the old file or the new one, never a torn one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Error.h"
#include "Value.h"

namespace foundation {

// Writes a temporary file in the same folder, flushes it, renames it over
// path and flushes the folder. The file gets exactly `mode`. The folder must
// exist.
Expected<void> writeFileAtomically(const std::filesystem::path& path,
                                   std::span<const std::uint8_t> bytes, mode_t mode = 0644);
Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                                   mode_t mode = 0644);

// Errors carry the POSIX domain and errno as code (ENOENT for a missing file).
Expected<Data> readFile(const std::filesystem::path& path);

// A regular file of `owner`'s of at most `limit` bytes, opened without
// following a link or blocking (a FIFO, a device): for a file another program
// may have put in its place. Nothing when it is anything else.
std::optional<std::string> readOwnedFile(const std::filesystem::path& path, uid_t owner, std::size_t limit);

// Creates the folder and missing parents; new folders get `mode`.
Expected<void> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

}  // namespace foundation
