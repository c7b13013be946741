#pragma once

// What the helper exports on every accepted connection.

#include <functional>
#include <memory>
#include <string_view>

#include "xpc/Connection.h"

namespace xpc {

class HelperProtocol {
public:
    static constexpr std::string_view connectWithPathsSelector =
        "connectWithPathsWithPathsData:withArguments:completion:";
    static const Interface& interface();
    // The handler for Connection::setExportedObject; calls stop once the object is gone.
    static Connection::Handler exported(std::weak_ptr<HelperProtocol> object);

    virtual ~HelperProtocol() = default;
    // `arguments` is a keyed archive of an array of texts: the command word,
    // then its argument. The completion takes the one-element reply array.
    virtual void connectWithPathsWithPathsData(foundation::Data pathsData,
                                               foundation::Data arguments,
                                               std::function<void(foundation::ArchiveArray)> completion) = 0;
};

}  // namespace xpc
