#pragma once

// The file name a server suggests for a download (Content-Disposition), and a
// form of it that is safe to put in a folder: the last path component only,
// never "." or "..", no separators or control characters.

#include <optional>
#include <string>
#include <string_view>

#include "net/HttpHeaders.h"

namespace net {

// As the server sent it (filename* preferred over filename), still untrusted.
std::optional<std::string> suggestedFileName(const HttpHeaders& headers);
// Empty when nothing usable is left.
std::string safeFileName(std::string_view suggested);

}  // namespace net
