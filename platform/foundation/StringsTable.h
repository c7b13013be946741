#pragma once

// String tables in the .strings form: `"key" = "value";` entries with C-style
// escapes (\" \\ \n \t \r \Uxxxx) and /* */ or // comments; UTF-8 text.

#include <map>
#include <string>
#include <string_view>

#include "Error.h"

namespace foundation {

using StringsTable = std::map<std::string, std::string, std::less<>>;

Expected<StringsTable> parseStringsTable(std::string_view text);

}  // namespace foundation
