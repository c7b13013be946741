#include "PersonalizeServerModel.h"

namespace korvex {

bool PersonalizeServerModel::isLastServerLiked(const PreservedPreferences& preferences,
                                               const AppPreferences& appPreferences) {
    auto last = appPreferences.lastConnection();
    if (!last || !last->server) return false;
    auto map = preferences.personalizeServer();
    if (!map || map->empty()) return false;
    auto it = map->find(last->server->code);
    if (it == map->end() || it->second.empty()) return false;
    return it->second.front().liked;
}

}  // namespace korvex
