/*
 * Keeps scenes by name in one map, built on first use so that static initialisers in other files
 * can register early.
 */
#include "SceneRegistry.h"

namespace gallery {

SceneRegistry& SceneRegistry::shared() {
    static SceneRegistry registry;
    return registry;
}

void SceneRegistry::add(const QString& name, Scene scene) {
    // A repeated name replaces the earlier scene.
    scenes_[name] = std::move(scene);
}

const Scene* SceneRegistry::find(const QString& name) const {
    const auto it = scenes_.find(name);
    return it == scenes_.end() ? nullptr : &it->second;
}

}  // namespace gallery
