#pragma once

// Latency by a timed TCP connect. A refused, unreachable or timed-out connect
// is a failed measurement: 0. A successful one is at least 1 ms, so it never
// reads as failed.

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvosdk {

std::int64_t measureLatency(const std::string& address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace kelvosdk
