#pragma once

// Records and lists of records in user defaults as JSON: a record is one blob
// of compact JSON text, an absent record the blob `null`; a list is an array
// of blobs, one JSON document per element. Every failure reads as absent, a
// removed key or a skipped element; nothing is cached.
//
// A record type T provides nlohmann-json's to_json into an ordered document, so
// the text keeps the record's coding-key order, and from_json, which reports a
// bad record by throwing a json exception.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/UserDefaults.h"

namespace korvex {

namespace coding {
// The blob's bytes, or nothing when the document cannot be serialised.
std::optional<foundation::Data> serialize(const nlohmann::ordered_json& document);
// The parsed document, or nothing for bytes that are not one JSON document.
std::optional<nlohmann::json> parse(const foundation::Data& blob);
}  // namespace coding

// Stores the record (`null` for an absent one); removes the key when the
// record cannot be encoded.
template <class T>
void setEncodable(foundation::UserDefaults& defaults, const std::optional<T>& value,
                  std::string_view key) {
    std::optional<foundation::Data> blob;
    try {
        blob = coding::serialize(value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr));
    } catch (const nlohmann::json::exception&) {
    }
    if (blob)
        (void)defaults.set(key, std::move(*blob));
    else
        (void)defaults.remove(key);
}

template <class T>
std::optional<T> decodedValue(const foundation::UserDefaults& defaults, std::string_view key) {
    auto blob = defaults.data(key);
    if (!blob) return std::nullopt;
    auto document = coding::parse(*blob);
    if (!document || document->is_null()) return std::nullopt;
    try {
        return document->template get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The stored form of a list: one JSON blob per element. An element that cannot
// be encoded becomes the blob `null`, which the reader skips like any undecodable one.
template <class T>
foundation::Array encodedArray(const std::vector<T>& list) {
    foundation::Array blobs;
    blobs.reserve(list.size());
    for (const T& element : list) {
        std::optional<foundation::Data> blob;
        try {
            blob = coding::serialize(nlohmann::ordered_json(element));
        } catch (const nlohmann::json::exception&) {
        }
        blobs.emplace_back(blob ? std::move(*blob) : foundation::Data{'n', 'u', 'l', 'l'});
    }
    return blobs;
}

// An absent list removes the key.
template <class T>
void setEncodedArray(foundation::UserDefaults& defaults, const std::optional<std::vector<T>>& list,
                     std::string_view key) {
    if (!list) {
        (void)defaults.remove(key);
        return;
    }
    (void)defaults.set(key, encodedArray(*list));
}

// Absent when the key holds no array or any element is not a blob; elements
// that do not decode are skipped, the rest keep their order.
template <class T>
std::optional<std::vector<T>> decodedArray(const foundation::UserDefaults& defaults,
                                           std::string_view key) {
    auto stored = defaults.array(key);
    if (!stored) return std::nullopt;
    for (const auto& element : *stored)
        if (!element.toData()) return std::nullopt;
    std::vector<T> records;
    records.reserve(stored->size());
    for (const auto& element : *stored) {
        auto document = coding::parse(*element.toData());
        if (!document || document->is_null()) continue;
        try {
            records.push_back(document->template get<T>());
        } catch (const nlohmann::json::exception&) {
        }
    }
    return records;
}

}  // namespace korvex
