#pragma once

#include <cstdint>

namespace korvex {

// The kind of a location row; the raw values are those the lists store.
enum class RowType : std::int64_t {
    Recent = 0,
    Favorite = 1,
    Country = 2,
    City = 3,
    FastestServer = 4,
    NotSet = 5,
    DedicatedIp = 6,
};

}  // namespace korvex
