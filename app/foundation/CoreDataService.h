#pragma once

// The process-wide holder of the local store of notifications and error texts.
// Model, store and context are made on first use; a store that cannot be
// opened leaves a context without store, whose fetches and saves fail.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "coredata/Context.h"
#include "coredata/Model.h"
#include "coredata/PersistentStore.h"
#include "foundation/Error.h"

namespace korvex {

class CoreDataService final {
public:
    struct Configuration {
        std::filesystem::path modelPath;  // the "KorvexVPN" model resource
        std::filesystem::path storePath;  // .../KorvexVPN.sqlite
        std::string supportSiteURL;       // help address of the generic error record
        std::function<std::string(std::string_view key)> localizedString;  // a missing key shows itself

        // The bundle's model, the store in the application-support folder,
        // the bundle's texts and its support-site address.
        static Configuration standard();
    };

    explicit CoreDataService(Configuration configuration);
    CoreDataService(const CoreDataService&) = delete;
    CoreDataService& operator=(const CoreDataService&) = delete;

    // Created on first use from the standard configuration unless a program's
    // main or a test installed one.
    static CoreDataService& shared();
    static void setShared(std::shared_ptr<CoreDataService> service);

    const Configuration& configuration() const { return configuration_; }

    foundation::Expected<coredata::Model> managedObjectModel();
    // Null when the store could not be added (reported once as a trace line).
    std::shared_ptr<coredata::PersistentStore> persistantStoreCoordinator();
    std::shared_ptr<coredata::Context> managedObjectContext();
    void saveContext();

private:
    Configuration configuration_;
    std::mutex mutex_;
    std::optional<foundation::Expected<coredata::Model>> model_;
    bool coordinatorMade_ = false;
    std::shared_ptr<coredata::PersistentStore> coordinator_;
    std::shared_ptr<coredata::Context> context_;
};

}  // namespace korvex
