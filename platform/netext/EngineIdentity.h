#pragma once

// Each tunnel's engine (openvpn, wireguard-go, charon) runs as an identity of
// its own, user and group of the same number, from a range no allocator on
// Debian hands out: above systemd's dynamic service users (61184-65519),
// below the subordinate ids useradd gives (from 100000). The service leases
// one per tunnel it starts, from what it pinned, never from a request, and
// takes it back only once the tunnel's teardown is done. An id of the range
// that has a passwd or group entry, or that any process runs as, is never
// leased: the range is then not ours.
// The engines share one group besides, korvex-engine, whose only right is to
// open /dev/net/tun (the install's device rule); nothing else belongs to it.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/Error.h"

namespace netext {

inline constexpr uid_t FirstEngineIdentity = 0x14b00;  // 84736
inline constexpr unsigned EngineIdentityCount = 512;
// Set by the service in the tunnel program's environment.
inline constexpr std::string_view EngineIdentityVariable = "KORVEX_ENGINE_UID";
inline constexpr std::string_view EngineDeviceGroupName = "korvex-engine";

bool isEngineIdentity(uid_t id);
// The ids of the range that processes run as now (real, effective, saved or file-system user).
std::set<uid_t> engineIdentitiesInUse();

class EngineIdentities final : public std::enable_shared_from_this<EngineIdentities> {
public:
    // Holds one identity; returns it when the last copy goes.
    using Lease = std::shared_ptr<const uid_t>;
    // A free identity, or an error when all are taken.
    foundation::Expected<Lease> take();

private:
    std::mutex mutex_;
    std::set<uid_t> leased_;
};

}  // namespace netext
