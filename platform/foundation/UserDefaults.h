#pragma once

// A persistent map from text keys to property-list values, one binary
// property-list file per domain. Every write replaces the file atomically, so
// a crash never leaves a torn file. Instances on the same file, in this
// process or another, see each other's writes; values registered with
// registerDefaults answer where nothing is stored and are never written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Error.h"
#include "Value.h"

namespace foundation {

enum class LookupError { absent, wrongType };

template <class T>
using Lookup = std::expected<T, LookupError>;

class UserDefaults final {
public:
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide instance; its file is standardFile() unless a
    // composition root or a test installed another instance.
    static UserDefaults& standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
    // $XDG_CONFIG_HOME (else ~/.config)/KorvexVPN/<bundle identifier>.plist
    static std::filesystem::path standardFile();

    const std::filesystem::path& file() const;

    void registerDefaults(const Dictionary& defaults);

    std::optional<Value> object(std::string_view key) const;

    // T is one of bool, std::int64_t, double (integers widen), std::string,
    // Data, Date, Array, Dictionary.
    template <class T>
    Lookup<T> lookup(std::string_view key) const;

    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> real(std::string_view key) const;
    std::optional<Data> data(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    std::optional<Array> array(std::string_view key) const;
    std::optional<Dictionary> dictionary(std::string_view key) const;

    // The platform's reads with defaults: false or 0 when absent; a stored
    // number counts as true when it is not zero.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;

    // A null value removes the key.
    Expected<void> set(std::string_view key, Value value);
    Expected<void> remove(std::string_view key);

    // Registered values overlaid with the stored ones.
    Dictionary dictionaryRepresentation() const;

private:
    class Store;
    std::shared_ptr<Store> store_;
};

}  // namespace foundation
