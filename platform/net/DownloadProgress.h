#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace net {

struct DownloadProgress {
    std::int64_t received = 0;
    std::optional<std::int64_t> expected{};  // none while the length is not announced
    std::chrono::duration<double> elapsed{0};

    // 0 when the total is unknown.
    double fractionCompleted() const {
        if (!expected || *expected <= 0) return 0.0;
        return static_cast<double>(received) / static_cast<double>(*expected);
    }
    // Seconds left at the pace so far; none until something arrived of a known total.
    std::optional<double> estimatedSecondsRemaining() const {
        const double fraction = fractionCompleted();
        if (fraction <= 0.0) return std::nullopt;
        return std::ceil(elapsed.count() * (1.0 - fraction) / fraction);
    }
};

}  // namespace net
