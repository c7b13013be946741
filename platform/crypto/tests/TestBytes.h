#pragma once

#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace crypto::test {

inline foundation::Data fromHex(std::string_view hex) {
    foundation::Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline foundation::Data bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace crypto::test
