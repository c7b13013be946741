/*
 * Builds the local store in steps, each on first demand: the context asks for the coordinator,
 * which asks for the model. Results, failures included, are kept under the instance's mutex, so
 * later calls get the same objects. A separate mutex guards the process-wide instance, which is
 * made from the bundle's configuration unless one was installed.
 */
#include "CoreDataService.h"

#include "BundleConfiguration.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"

namespace korvex {

namespace {

std::mutex sharedMutex;
std::shared_ptr<CoreDataService> sharedService;

}  // namespace

CoreDataService::Configuration CoreDataService::Configuration::standard() {
    const auto& bundle = foundation::Bundle::main();
    Configuration c;
    c.modelPath = bundle.resourcePath("KorvexVPN", "momd").value_or(bundle.resourceDirectory() / "KorvexVPN.momd");
    auto folder = BundleConfiguration::applicationSupportDirectory();
    // Without a support folder storePath stays empty, which persistantStoreCoordinator later takes
    // as the sign that no store can be opened.
    if (folder) c.storePath = *folder / "KorvexVPN.sqlite";
    if (const auto* url = bundle.object("Support Site URL"); url && url->toText()) c.supportSiteURL = *url->toText();
    c.localizedString = [](std::string_view key) { return foundation::Bundle::main().localizedString(key); };
    return c;
}

CoreDataService::CoreDataService(Configuration configuration) : configuration_(std::move(configuration)) {
    // An empty std::function would throw when called, so a configuration without a lookup gets one
    // that returns the key itself.
    if (!configuration_.localizedString) configuration_.localizedString = [](std::string_view key) { return std::string(key); };
}

CoreDataService& CoreDataService::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedService) sharedService = std::make_shared<CoreDataService>(Configuration::standard());
    return *sharedService;
}

void CoreDataService::setShared(std::shared_ptr<CoreDataService> service) {
    std::lock_guard lock(sharedMutex);
    sharedService = std::move(service);
}

foundation::Expected<coredata::Model> CoreDataService::managedObjectModel() {
    std::lock_guard lock(mutex_);
    // The optional holds the whole Expected, so a failed load is remembered too and the model file
    // is not tried again.
    if (!model_) model_ = coredata::Model::load(configuration_.modelPath.string());
    return *model_;
}

std::shared_ptr<coredata::PersistentStore> CoreDataService::persistantStoreCoordinator() {
    // The model is fetched before the lock is taken, because managedObjectModel locks the same
    // non-recursive mutex; calling it under the lock would deadlock.
    auto model = managedObjectModel();
    std::lock_guard lock(mutex_);
    if (coordinatorMade_) return coordinator_;
    // Set before anything can fail, so a failure is traced once and later calls return the null
    // coordinator without another attempt.
    coordinatorMade_ = true;
    if (!model) {
        foundation::trace("Error in adding persistance store: {}", model.error().localizedDescription());
        return nullptr;
    }
    if (configuration_.storePath.empty()) {
        foundation::trace("Error in adding persistance store: no application-support folder");
        return nullptr;
    }
    auto store = coredata::PersistentStore::open(configuration_.storePath, *model);
    if (!store) {
        foundation::trace("Error in adding persistance store: {}", store.error().localizedDescription());
        return nullptr;
    }
    coordinator_ = std::move(*store);
    return coordinator_;
}

std::shared_ptr<coredata::Context> CoreDataService::managedObjectContext() {
    // Called before locking for the same reason as the model. A null result is still passed on, so
    // the context is created even without a store.
    auto coordinator = persistantStoreCoordinator();
    std::lock_guard lock(mutex_);
    if (!context_) context_ = std::make_shared<coredata::Context>(coordinator);
    return context_;
}

void CoreDataService::saveContext() {
    auto context = managedObjectContext();
    // With no changes the save is skipped; a failed save is only traced, and the caller is not
    // told.
    if (!context->hasChanges()) return;
    if (auto saved = context->save(); !saved)
        foundation::trace("Error in saving managed object: {}", saved.error().localizedDescription());
}

}  // namespace korvex
