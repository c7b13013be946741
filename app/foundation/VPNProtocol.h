#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvex {

// The VPN protocol the user chose; stored and coded in JSON as its raw value.
class VPNProtocol final {
public:
    enum Case : std::int64_t { IPSec = 0, IKEv2 = 1, TCP = 2, UDP = 3, WireGuard = 4 };

    constexpr VPNProtocol(Case c) : case_(c) {}

    static constexpr std::array<Case, 5> allCases{IPSec, IKEv2, TCP, UDP, WireGuard};
    // Never dialled; handed to the SDK once at initialisation.
    static const std::vector<VPNProtocol>& excludedProtocols();

    static std::optional<VPNProtocol> fromRawValue(std::int64_t rawValue);
    // Exact whole-text matches, first case in order; none for absent text.
    static std::optional<VPNProtocol> fromSlug(std::optional<std::string_view> slug);
    static std::optional<VPNProtocol> fromDisplayName(std::optional<std::string_view> name);

    constexpr std::int64_t rawValue() const { return case_; }
    constexpr operator Case() const { return case_; }
    // The SDK's name of the protocol.
    std::string_view slug() const;
    std::string_view displayName() const;

private:
    Case case_;
};

}  // namespace korvex

template <>
struct std::hash<korvex::VPNProtocol> {
    std::size_t operator()(korvex::VPNProtocol p) const noexcept {
        return std::hash<std::int64_t>()(p.rawValue());
    }
};

namespace nlohmann {
// Decoding throws json::type_error or json::out_of_range for anything but a known raw value.
template <>
struct adl_serializer<korvex::VPNProtocol> {
    static korvex::VPNProtocol from_json(const json& j);
    template <class Json>
    static void to_json(Json& j, korvex::VPNProtocol p) {
        j = p.rawValue();
    }
};
}  // namespace nlohmann
