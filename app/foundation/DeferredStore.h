#pragma once

// Stores written off the calling thread: a large stored value that nothing
// reads back is made (encoded) and written to its defaults file by one
// background thread. Of several values for the same file and key waiting at
// once only the latest is written. Whatever waits is written before the
// process ends normally (return from main or exit); flush() writes it now.

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/Value.h"

namespace korvex {

class DeferredStore final {
public:
    DeferredStore() = delete;

    // A value for key in the defaults file, written later on the writer's thread.
    // Skipped when the file's folder is gone by then: its owner removed it.
    static void set(std::filesystem::path file, std::string key, foundation::Value value);
    // The same with the value made on the writer's thread; a value overtaken
    // by a later one for its key is never made.
    static void set(std::filesystem::path file, std::string key, std::function<foundation::Value()> make);

    // Returns once every value handed to set before the call is written.
    static void flush();
};

}  // namespace korvex
