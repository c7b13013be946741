#pragma once

// Writes the platform's keyed-archive form: a binary property list with
// "$archiver" "NSKeyedArchiver", "$version" 100000, "$top" {"root": UID} and
// "$objects" (starting with "$null"), objects referring to each other by UID
// and to their class descriptions ("$classname", "$classes").

#include "ArchiveValue.h"
#include "Error.h"
#include "PropertyList.h"

namespace foundation {

class KeyedArchiver final {
public:
    static Expected<Data> archivedData(const ArchiveValue& root,
                                       PropertyListFormat format = PropertyListFormat::Binary);
};

}  // namespace foundation
