/*
 * Checks an incoming message against the exported methods: an unknown selector, a reply mismatch,
 * or an argument of the wrong count or kind gives false.
 */
#include "xpc/Interface.h"

namespace xpc {

bool Interface::accepts(std::string_view selector, const foundation::ArchiveArray& arguments,
                        bool hasReply) const {
    auto it = methods.find(selector);
    if (it == methods.end() || it->second.hasReply != hasReply ||
        it->second.arguments.size() != arguments.size())
        return false;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i].type() != it->second.arguments[i]) return false;
    return true;
}

}  // namespace xpc
