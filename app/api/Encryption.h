#pragma once

// A key and IV pair for the host list; made only from a 16- or 32-character
// key and a 16-character IV.

#include <optional>
#include <string_view>

#include "foundation/Value.h"

namespace korvex {

class EncryptionProtocol {
public:
    virtual ~EncryptionProtocol() = default;
    virtual const foundation::Data& key() const = 0;
    virtual const foundation::Data& iv() const = 0;
};

class Encryption final : public EncryptionProtocol {
public:
    // Writes why to standard output and gives none when a length is wrong.
    static std::optional<Encryption> make(std::string_view key, std::string_view iv);

    const foundation::Data& key() const override { return key_; }
    const foundation::Data& iv() const override { return iv_; }

private:
    Encryption(foundation::Data key, foundation::Data iv) : key_(std::move(key)), iv_(std::move(iv)) {}
    foundation::Data key_;
    foundation::Data iv_;
};

}  // namespace korvex
