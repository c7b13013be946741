/*
 * Keeps one like or dislike per server identifier in the account's stored map and answers a
 * yes-or-no query from that map. Both paths pick their list by the code of the last connection's
 * server, so with no last connection, or one without a server, recording writes nothing and the
 * query answers false.
 */
#include "PersonalizeServerModel.h"

#include <algorithm>

namespace korvex {

PersonalizeServerModel PersonalizeServerModel::makeStandard() {
    return {PreservedPreferences::makeStandard(), AppPreferences::makeStandard()};
}

void PersonalizeServerModel::recordLastServerFeedback(std::string_view identifier, bool liked) {
    if (!preservedPreference.enablePersonaliseServer()) return;
    auto last = appPreference.lastConnection();
    if (!last || !last->server) return;
    if (identifier.empty()) return;
    // Unreadable stored data is overwritten by a fresh map.
    auto map = preservedPreference.personalizeServer().value_or(PersonalizeServerMap{});
    // Indexing creates an empty list at the first mark for a location code.
    auto& list = map[last->server->code];
    // A server going from like to dislike must not be left with two entries.
    std::erase_if(list, [&](const PersonalizeServer& entry) { return entry.identifier == identifier; });
    list.push_back({std::string(identifier), liked});
    preservedPreference.setPersonalizeServer(map);
}

bool PersonalizeServerModel::lastServerLiked() const { return isLastServerLiked(preservedPreference, appPreference); }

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
