/*
 * Keeps one process-wide table from names to shared, read-only transformers. Registering, looking
 * up and clearing hold the same mutex, so calls from several threads take turns. A lookup returns
 * its own shared reference, which keeps a transformer alive after it leaves the table.
 */
#include "appkit/ValueTransformer.h"

#include <QHash>

#include <mutex>

namespace appkit {

namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<const ValueTransformer>> byName;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer,
                                           const QString& name) {
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    // A null transformer unregisters the name; a second one under the same name replaces the
    // first.
    if (transformer) {
        r.byName.insert(name, std::move(transformer));
    } else {
        r.byName.remove(name);
    }
}

std::shared_ptr<const ValueTransformer> ValueTransformer::named(const QString& name) {
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    // An unknown name gives a null pointer.
    return r.byName.value(name);
}

void ValueTransformer::removeAll() {
    auto& r = registry();
    std::scoped_lock lock(r.mutex);
    r.byName.clear();
}

}  // namespace appkit
