/*
 * Answers what the location panel asks by combining the SDK's live status with the stored
 * preferences. Most answers start from vpnStatus: it decides whether location returns the last
 * connection's server or the recommended one, and favoriteImageName builds on that choice.
 */
#include "panels/ConnectionLocationModel.h"

#include <chrono>
#include <fmt/format.h>

namespace korvex {

ConnectionLocationModel::ConnectionLocationModel(std::shared_ptr<Kelvo> kelvo, AppPreferences appPreference,
                                                 std::shared_ptr<KelvoDataFetcher> bpc,
                                                 PreservedPreferences preservedPreference, User user)
    : kelvo_(std::move(kelvo)),
      appPreference_(std::move(appPreference)),
      bpc_(std::move(bpc)),
      preservedPreference_(std::move(preservedPreference)),
      user_(std::move(user)) {}

std::shared_ptr<ConnectionLocationModel> ConnectionLocationModel::makeDefault() {
    return std::make_shared<ConnectionLocationModel>(Kelvo::makeDefault(), AppPreferences::makeStandard(),
                                                     KelvoDataFetcher::makeDefault(),
                                                     PreservedPreferences::makeStandard(), User::makeStandard());
}

// Reports 0 when there is no SDK object or no manager in it, so callers then get the recommended
// server.
std::int64_t ConnectionLocationModel::vpnStatus() const {
    return kelvo_ && kelvo_->kelvoManager ? kelvo_->kelvoManager->getCurrentVPNStatus() : 0;
}

ServerPointer ConnectionLocationModel::location() const {
    const auto status = vpnStatus();
    // For these two statuses the server in use is the one last dialled. The result is null when no
    // connection has been recorded.
    if (status == 2 || status == 3) {
        auto last = appPreference_.lastConnection();
        return last ? last->server : nullptr;
    }
    return appPreference_.recommendedServer();
}

std::string ConnectionLocationModel::favoriteImageName() const {
    const auto shown = location();
    if (!shown) return "LocationsFavoriteUnfilledHovered";
    // Favourites are matched by id, as the stored entry and the shown server may be different
    // objects; null entries are skipped.
    for (const auto& favorite : preservedPreference_.favorites())
        if (favorite && favorite->id == shown->id) return "LocationsFavoriteFilled";
    return "LocationsFavoriteUnfilledHovered";
}

std::optional<std::string> ConnectionLocationModel::connectedTimeText() const {
    const auto now = std::chrono::system_clock::now();
    auto since = kelvo_ && kelvo_->kelvoManager ? kelvo_->kelvoManager->getConnectedTime() : std::nullopt;
    // Without a start time, now is subtracted from itself and gives 00:00:00. For 3725 seconds the
    // text is 01:02:05, and hours run on past 24.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since.value_or(now)).count();
    // The system clock can be set back during a connection, which would make the difference
    // negative.
    if (seconds < 0) seconds = 0;
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

void ConnectionLocationModel::getConnectedLocation(
    std::function<void(foundation::Expected<Kelvo::ConnectedInfo>)> completion) {
    kelvo_->getConnectedLocation(std::move(completion));
}

bool ConnectionLocationModel::matchesDedicatedIp(const std::optional<std::string>& connectedIp) const {
    auto last = appPreference_.lastConnection();
    // The rule concerns dedicated-IP connections alone; others count as matching, so they raise no
    // conflict.
    if (!last || last->connectVia != ConnectVia::DedicatedIp) return true;
    auto dedicated = preservedPreference_.dedicatedServer();
    // With no dedicated server stored, only a missing address matches.
    if (!dedicated) return !connectedIp.has_value();
    return connectedIp && dedicated->ip == *connectedIp;
}

}  // namespace korvex
