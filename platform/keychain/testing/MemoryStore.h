#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "keychain/Store.h"

namespace keychain {

// For unit tests only: never linked into a program, since it keeps secrets in
// plain process memory and loses them at exit.
class MemoryStore final : public Store {
public:
    foundation::Expected<std::optional<foundation::Data>> get(std::string_view service,
                                                              std::string_view account) const override;
    foundation::Expected<void> set(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) override;
    foundation::Expected<bool> remove(std::string_view service, std::string_view account) override;

    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, foundation::Data, std::less<>> items_;
};

}  // namespace keychain
