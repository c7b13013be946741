#pragma once

// The methods one side of a connection exports: selector, argument kinds and
// whether the caller passes a reply block. Messages that do not fit are dropped.

#include <map>
#include <string>
#include <vector>

#include "foundation/ArchiveValue.h"

namespace xpc {

struct Method {
    std::vector<foundation::ArchiveValue::Type> arguments;
    bool hasReply = false;
};

struct Interface {
    std::string name;
    std::map<std::string, Method, std::less<>> methods;

    bool accepts(std::string_view selector, const foundation::ArchiveArray& arguments,
                 bool hasReply) const;
};

}  // namespace xpc
