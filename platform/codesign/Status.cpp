/*
 * Turns a status number into text for people, trying the named codes first, then errno values,
 * then a plain rendering of the number.
 */
#include "codesign/Status.h"

#include <cstring>

namespace codesign {

std::string errorMessage(int status) {
    // Status has a fixed underlying int, so any int may be cast; an unlisted one matches no case
    // and falls through.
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
    case Status::processTraced:
        return "the process is being traced";
    case Status::libraryPreloaded:
        return "the process's environment preloads a library";
    case Status::foreignCode:
        return "the process runs code from a file that root does not own or that others may write";
    }
    // Named failures are negative, so they cannot collide with errno: 2 goes to strerror, while -5
    // becomes "OSStatus -5".
    if (status > 0) return std::strerror(status);
    return "OSStatus " + std::to_string(status);
}

}  // namespace codesign
