#pragma once

#include "engine/Kelvo.h"
#include "foundation/ConnectionAttribution.h"
#include "foundation/Error.h"
#include "foundation/PreservedPreferences.h"
#include "foundation/Server.h"

#include <memory>
#include <optional>

namespace korvex {

// What the bottom area and its location cards share: the recent list, the engine
// they connect through, and the sheet that explains a refused connect.
class DashboardRecentModel final {
public:
    DashboardRecentModel(PreservedPreferences preserverdPreference, std::shared_ptr<Kelvo> kelvo);
    // Over fresh standard stores and the engine's default facade.
    static DashboardRecentModel makeDefault();

    // Connects as a card does: from the dashboard, by the user, refused while a connection is up.
    void connect(const ServerPointer& server) const;
    static void handleConnectError(const std::optional<foundation::Error>& error,
                                   const ServerPointer& server, ConnectVia connectVia,
                                   SelectedInterfaceScreen screen,
                                   ConnectionInitiatedBy initiatedBy,
                                   SelectedInterface selectedInterface);

    PreservedPreferences& preserverdPreference() { return preserverdPreference_; }
    const PreservedPreferences& preserverdPreference() const { return preserverdPreference_; }
    const std::shared_ptr<Kelvo>& kelvo() const { return kelvo_; }

private:
    PreservedPreferences preserverdPreference_;
    std::shared_ptr<Kelvo> kelvo_;
};

}  // namespace korvex
