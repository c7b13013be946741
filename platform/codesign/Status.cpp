#include "codesign/Status.h"

#include <cstring>

namespace codesign {

std::string errorMessage(int status) {
    switch (static_cast<Status>(status)) {
    case Status::ok:
        return "No error.";
    case Status::unsigned_:
        return "code object is not signed at all";
    case Status::signatureFailed:
        return "invalid signature (code or signature have been modified)";
    case Status::signatureInvalid:
        return "invalid or unsupported format for signature";
    case Status::noSuchCode:
        return "host has no guest with the requested attributes";
    case Status::staticCodeChanged:
        return "the code on disk does not match what is running";
    }
    if (status > 0) return std::strerror(status);
    return "OSStatus " + std::to_string(status);
}

}  // namespace codesign
