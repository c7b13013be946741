/*
 * Changes the stored favourites and recents and carries each change to the other places that keep
 * the same location: the recommended server, the server waiting to enter the recents, and the last
 * connection. Records are matched by id throughout, because a store may hold a different object
 * for the same location. The read-change-store steps run under locationStoresMutex, and
 * FavoritesUpdated is posted once the favourites and recents are stored.
 */
#include <algorithm>

#include "engine/KelvoDataFetcher.h"
#include "foundation/AnalyticsEvent.h"
#include "foundation/NotificationCenter.h"

namespace korvex {

namespace {

bool holds(const KelvoDataFetcher::Servers& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](auto& s) { return s && s->id == id; });
}

}  // namespace

// Keeps at most three recents, newest first, with one entry per id. From A, B, C, adding D cuts
// the list to A, B and gives D, A, B; adding B first removes the old B and gives B, A, C.
void KelvoDataFetcher::addToRecents(const ServerPointer& server) {
    if (!server) return;
    std::lock_guard lock(locationStoresMutex());
    auto recents = preservedPreferences.recents();
    std::erase_if(recents, [&](auto& s) { return !s || s->id == server->id; });
    if (recents.size() >= 3) recents.resize(2);
    recents.insert(recents.begin(), server);
    preservedPreferences.setRecents(recents);
}

void KelvoDataFetcher::addFavorite(const ServerPointer& server, FavoriteVia via) {
    if (!server) return;
    Servers favorites;
    {
        std::lock_guard lock(locationStoresMutex());
        server->favorite = true;
        favorites = preservedPreferences.favorites();
        // A location already marked stays once; appending it again would need two removals.
        if (!holds(favorites, server->id)) favorites.push_back(server);
        // The recommended server is a stored record of its own, so its flag has to be set and
        // saved separately from the favourites list.
        if (auto recommended = appPreference.recommendedServer(); recommended && recommended->id == server->id) {
            recommended->favorite = true;
            appPreference.setRecommendedServer(recommended);
            foundation::NotificationCenter::defaultCenter().post(std::string(KelvoRecommendedServerUpdated),
                                                                 recommended);
        }
        if (auto pending = appPreference.serverToAddInRecent(); pending && pending->id == server->id) {
            pending->favorite = true;
            appPreference.setServerToAddInRecent(pending);
        }
        preservedPreferences.setFavorites(favorites);
        updateRecentLocked(server);
        // Posted after both stores, so an observer that reads them back finds the change already
        // there.
        postFavoritesUpdated(true, server, favorites);
    }
    eventTracker.track(AnalyticsEvent::MarkFavorite,
                       EventProperties{{"name", server->name},
                                       {"type", std::string(favoriteLabel(server->type))},
                                       {"via", std::string(label(via))}});
    // The block above gave up its lock before the event was tracked, so the lock is taken again
    // for this change to the last connection.
    std::lock_guard lock(locationStoresMutex());
    if (auto last = appPreference.lastConnection(); last && last->server && holds(favorites, last->server->id)) {
        last->server->favorite = true;
        appPreference.setLastConnection(last);
    }
}

void KelvoDataFetcher::removeFavorite(const ServerPointer& server) {
    if (!server) return;
    std::lock_guard lock(locationStoresMutex());
    server->favorite = false;
    auto favorites = preservedPreferences.favorites();
    std::erase_if(favorites, [&](auto& s) { return !s || s->id == server->id; });
    if (auto recommended = appPreference.recommendedServer(); recommended && recommended->id == server->id) {
        recommended->favorite = false;
        appPreference.setRecommendedServer(recommended);
        foundation::NotificationCenter::defaultCenter().post(std::string(KelvoRecommendedServerUpdated), recommended);
    }
    if (auto pending = appPreference.serverToAddInRecent(); pending && pending->id == server->id) {
        pending->favorite = false;
        appPreference.setServerToAddInRecent(pending);
    }
    preservedPreferences.setFavorites(favorites);
    updateRecentLocked(server);
    postFavoritesUpdated(false, server, favorites);
    // The test is membership in the shortened list, not equality with the removed id, so the flag
    // follows what the favourites now hold.
    if (auto last = appPreference.lastConnection(); last && last->server && !holds(favorites, last->server->id)) {
        last->server->favorite = false;
        appPreference.setLastConnection(last);
    }
}

// Replaces the favourite with the same id in its present position. A location that is not a
// favourite changes nothing here: no store is written, the recents stay as they are and no
// notification goes out.
void KelvoDataFetcher::updateFavorite(const ServerPointer& server) {
    if (!server) return;
    std::lock_guard lock(locationStoresMutex());
    auto favorites = preservedPreferences.favorites();
    auto it = std::find_if(favorites.begin(), favorites.end(), [&](auto& s) { return s && s->id == server->id; });
    if (it == favorites.end()) return;
    *it = server;
    preservedPreferences.setFavorites(favorites);
    updateRecentLocked(server);
    postFavoritesUpdated(false, server, favorites);
}

void KelvoDataFetcher::updateRecent(const ServerPointer& server) {
    if (!server) return;
    std::lock_guard lock(locationStoresMutex());
    updateRecentLocked(server);
}

// The caller must already hold locationStoresMutex. It replaces a recent in place and never adds
// one, so the order stays as it was.
void KelvoDataFetcher::updateRecentLocked(const ServerPointer& server) {
    auto recents = preservedPreferences.recents();
    auto it = std::find_if(recents.begin(), recents.end(), [&](auto& s) { return s && s->id == server->id; });
    if (it == recents.end()) return;
    *it = server;
    preservedPreferences.setRecents(recents);
}

}  // namespace korvex
