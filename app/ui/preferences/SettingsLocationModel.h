#pragma once

#include "engine/KelvoDataFetcher.h"
#include "foundation/Error.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvex {

// Loads the country list for the auto-connect location picker from the same cache and
// inventory as the countries screen; it keeps no list of its own.
class SettingsLocationModel final {
public:
    using Servers = std::vector<ServerPointer>;
    using Completion = std::function<void(foundation::Expected<Servers>)>;

    explicit SettingsLocationModel(std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher);

    const std::shared_ptr<KelvoDataFetcher>& kelvoDataFetcher() const { return kelvoDataFetcher_; }

    // The cached list at once on this thread, then the SDK's list on the thread it answers on;
    // a load that outlives its inventory delivers nothing more.
    void loadCountries(Completion completion);

private:
    std::shared_ptr<KelvoDataFetcher> kelvoDataFetcher_;
};

}  // namespace korvex
