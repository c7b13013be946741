#pragma once

// One SQLite file holding a table per entity. Opening creates the folder and the
// file when missing and brings the tables up to the model: new entities and new
// attributes are added, older data stays. A store written by a newer model, or
// one whose columns changed type, is refused rather than guessed at. Every value
// goes to SQLite as a bound parameter.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FetchRequest.h"
#include "Model.h"
#include "foundation/Error.h"

struct sqlite3;

namespace coredata {

struct StoredRow {
    std::int64_t id = 0;
    foundation::Dictionary values;
};

class PersistentStore final {
public:
    static foundation::Expected<std::unique_ptr<PersistentStore>> open(const std::filesystem::path& path,
                                                                        Model model);
    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

    const Model& model() const { return model_; }
    const std::filesystem::path& path() const { return path_; }
    // The model version the file was last brought up to.
    foundation::Expected<std::int64_t> storedVersion();

    foundation::Expected<std::vector<StoredRow>> fetch(const FetchRequest& request);

    // One transaction: all of it is written, or none.
    struct Changes {
        struct Insert {
            std::string entity;
            foundation::Dictionary values;
        };
        struct Update {
            std::string entity;
            std::int64_t id;
            foundation::Dictionary values;
        };
        struct Delete {
            std::string entity;
            std::int64_t id;
        };
        std::vector<Insert> inserts;
        std::vector<Update> updates;
        std::vector<Delete> deletes;
    };
    // The ids given to the inserts, in order.
    foundation::Expected<std::vector<std::int64_t>> apply(const Changes& changes);

private:
    PersistentStore(sqlite3* db, std::filesystem::path path, Model model);
    foundation::Expected<void> migrate();
    foundation::Expected<void> execute(const std::string& sql, const std::vector<foundation::Value>& arguments);

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path path_;
    Model model_;
};

}  // namespace coredata
