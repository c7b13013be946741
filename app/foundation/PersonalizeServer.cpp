/*
 * Turns the map of liked and disliked servers into a keyed archive and back. Both directions use
 * the same shape: a dictionary by location code, holding lists of objects with two fields. Reading
 * is all or nothing, so one malformed entry rejects the whole archive, not just its list.
 */
#include "PersonalizeServer.h"

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

namespace korvex {

// Class and field names must match those the reader below looks up. A code with an empty list is
// kept and comes back as such.
foundation::Expected<foundation::Data> archivePersonalizeServers(const PersonalizeServerMap& map) {
    foundation::ArchiveDictionary root;
    for (const auto& [code, entries] : map) {
        foundation::ArchiveArray list;
        for (const auto& entry : entries) {
            foundation::ArchivedObject object;
            object.className = std::string(PersonalizeServer::ClassName);
            object.fields.emplace("identifier", foundation::ArchiveValue(entry.identifier));
            object.fields.emplace("liked", foundation::ArchiveValue(entry.liked));
            list.emplace_back(std::move(object));
        }
        root.emplace(code, std::move(list));
    }
    return foundation::KeyedArchiver::archivedData(foundation::ArchiveValue(std::move(root)));
}

std::optional<PersonalizeServerMap> unarchivePersonalizeServers(std::span<const std::uint8_t> bytes) {
    // This set limits which classes may occur, not where they stand, so the steps below still
    // check the kind at each level.
    static const foundation::AllowedClasses allowed{
        std::string(foundation::archiveclass::dictionary), std::string(foundation::archiveclass::array),
        std::string(foundation::archiveclass::string), std::string(foundation::archiveclass::number),
        std::string(PersonalizeServer::ClassName)};
    auto root = foundation::KeyedUnarchiver::unarchivedObject(bytes, allowed);
    if (!root) return std::nullopt;
    const auto* dictionary = root->toDictionary();
    if (!dictionary) return std::nullopt;
    PersonalizeServerMap map;
    for (const auto& [code, value] : *dictionary) {
        const auto* list = value.toArray();
        if (!list) return std::nullopt;
        std::vector<PersonalizeServer> entries;
        for (const auto& item : *list) {
            const auto* object = item.toObject();
            if (!object || object->className != PersonalizeServer::ClassName) return std::nullopt;
            const auto* identifier = object->field("identifier");
            if (!identifier || !identifier->toText()) return std::nullopt;
            // Unlike the identifier, this field is lenient: if it is missing or has no Boolean
            // form, the entry reads as disliked.
            const auto* liked = object->field("liked");
            entries.push_back({*identifier->toText(), liked && liked->toBool().value_or(false)});
        }
        map.emplace(code, std::move(entries));
    }
    return map;
}

}  // namespace korvex
