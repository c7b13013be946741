#pragma once

// Arranges a list by sort descriptors over named keys, as a storyboard array
// controller does. Each key of an element reads as a sort key: text compares
// literally by code unit (no locale, case-sensitive), integers numerically, and
// an element without a value for a key sorts after those with one. Equal
// elements keep their content order.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace appkit {

struct SortDescriptor {
    std::string key;
    bool ascending = true;
    friend bool operator==(const SortDescriptor&, const SortDescriptor&) = default;
};

using SortKey = std::variant<std::monostate, std::int64_t, QString>;

// Negative, zero or positive as a sorts before, with or after b in ascending order.
int compareSortKeys(const SortKey& a, const SortKey& b);

template <typename T>
class ArrayController final {
public:
    using KeyReader = std::function<SortKey(const T&, std::string_view key)>;

    explicit ArrayController(KeyReader reader) : reader_(std::move(reader)) {}

    void setContent(std::vector<T> content) {
        content_ = std::move(content);
        dirty_ = true;
    }
    const std::vector<T>& content() const { return content_; }

    void setSortDescriptors(std::vector<SortDescriptor> descriptors) {
        if (descriptors == descriptors_) return;
        descriptors_ = std::move(descriptors);
        dirty_ = true;
    }
    const std::vector<SortDescriptor>& sortDescriptors() const { return descriptors_; }

    // The content in the descriptors' order; each key is read once per element.
    const std::vector<T>& arrangedObjects() {
        if (dirty_) arrange();
        return arranged_;
    }

private:
    void arrange() {
        const auto count = content_.size();
        const auto width = descriptors_.size();
        std::vector<SortKey> keys(count * width);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t d = 0; d < width; ++d) keys[i * width + d] = reader_(content_[i], descriptors_[d].key);
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            for (std::size_t d = 0; d < width; ++d) {
                const auto& ka = keys[a * width + d];
                const auto& kb = keys[b * width + d];
                // A missing value goes last whichever the direction.
                const bool ma = std::holds_alternative<std::monostate>(ka);
                const bool mb = std::holds_alternative<std::monostate>(kb);
                if (ma != mb) return mb;
                int c = compareSortKeys(ka, kb);
                if (c != 0) return descriptors_[d].ascending ? c < 0 : c > 0;
            }
            return false;
        });
        arranged_.clear();
        arranged_.reserve(count);
        for (auto i : order) arranged_.push_back(content_[i]);
        dirty_ = false;
    }

    KeyReader reader_;
    std::vector<T> content_;
    std::vector<SortDescriptor> descriptors_;
    std::vector<T> arranged_;
    bool dirty_ = true;
};

}  // namespace appkit
