/*
 * Keeps items in the desktop's Secret Service, found by two string attributes, service and
 * account. Each operation starts with connect(), then either searches for matching items (get and
 * remove) or opens the default collection and writes into it (set). A locked item or collection
 * ends the call with an error before anything is returned, written or deleted. GLib objects, lists
 * and errors are held by unique_ptr with matching deleters, so early returns release them.
 */
#include "SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "keychain/KeychainError.h"

namespace keychain {
namespace {

// Built once and shared by search and create, which must agree on it for stored items to be found
// again. The zeroed start leaves the attribute list ended by an empty entry, and
// SECRET_SCHEMA_NONE makes the schema name part of the match.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = SecretServiceStore::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Takes ownership of raw, which may be null: the description is then just the given text,
// otherwise that text, a colon and GLib's message.
foundation::Error fromGError(ErrorCode code, std::string_view what, GError* raw) {
    ErrorPtr error(raw);
    std::string description(what);
    if (error && error->message) description += std::string(": ") + error->message;
    return makeError(code, description);
}

// The table has no free functions and only borrows the two strings. The object must therefore stay
// in place and outlive any call using the table; moving it could leave the table pointing at the
// old buffers. The table is declared last and so is destroyed before the strings.
struct Attributes {
    std::string service, account;
    std::unique_ptr<GHashTable, HashDeleter> table;

    Attributes(std::string_view s, std::string_view a)
        : service(s), account(a), table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
        g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
    }
};

foundation::Expected<GRef<SecretService>> connect() {
    GError* error = nullptr;
    GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service)
        return foundation::fail(
            fromGError(ErrorCode::ServiceUnavailable, "the Secret Service is not reachable", error));
    return service;
}

// Items matching the attributes, with their secrets loaded. Searching without
// SECRET_SEARCH_UNLOCK keeps libsecret from raising an unlock prompt.
foundation::Expected<std::unique_ptr<GList, ItemListDeleter>> search(SecretService* service,
                                                                     const Attributes& attributes) {
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL only one match would come back, and remove could leave others
    // behind.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service, schema(), attributes.table.get(), flags,
                                              nullptr, &error);
    if (error)
        return foundation::fail(fromGError(ErrorCode::Failed, "keychain search failed", error));
    std::unique_ptr<GList, ItemListDeleter> owned(items);
    // One locked match fails the whole search, so a locked item is not taken for a missing one.
    // The list already belongs to owned, which frees it on this return.
    for (GList* l = items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return foundation::fail(makeError(ErrorCode::Locked, "the keyring is locked"));
    return owned;
}

}  // namespace

foundation::Expected<std::optional<foundation::Data>> SecretServiceStore::get(
    std::string_view serviceName, std::string_view account) const {
    auto service = connect();
    if (!service) return foundation::fail(service.error());
    Attributes attributes(serviceName, account);
    auto items = search(service->get(), attributes);
    if (!items) return foundation::fail(items.error());
    // GLib's empty list is a null pointer, so this means no match, which is a success without a
    // value.
    if (!*items) return std::optional<foundation::Data>();
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(SECRET_ITEM((*items)->data)));
    if (!value) return foundation::fail(makeError(ErrorCode::Failed, "the keychain item has no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copies by length, so zero bytes inside the secret survive, and does it before value releases
    // the buffer.
    return std::optional<foundation::Data>(foundation::Data(bytes, bytes + length));
}

foundation::Expected<void> SecretServiceStore::set(std::string_view serviceName,
                                                   std::string_view account,
                                                   std::span<const std::uint8_t> data) {
    auto service = connect();
    if (!service) return foundation::fail(service.error());
    GError* error = nullptr;
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        return foundation::fail(fromGError(ErrorCode::Failed, "cannot open the default keyring", error));
    // A null collection without an error means that no default alias is set, as opposed to the
    // failed call handled above.
    if (!collection)
        return foundation::fail(makeError(ErrorCode::NoDefaultKeyring, "there is no default keyring"));
    if (secret_collection_get_locked(collection.get()))
        return foundation::fail(makeError(ErrorCode::Locked, "the default keyring is locked"));

    Attributes attributes(serviceName, account);
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_value_new(
        reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
        "application/octet-stream"));
    // Text shown for the item in keyring tools, such as KorvexVPN UserPreferencestoken; lookups go
    // by the attributes, not by this.
    const std::string label = attributes.service + " " + attributes.account;
    // SECRET_ITEM_CREATE_REPLACE overwrites an item with the same attributes; without it a second
    // set would add a duplicate. The error pointer can be reused because it is still null after
    // the check above.
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.table.get(),
                                                  label.c_str(), value.get(),
                                                  SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (!item)
        return foundation::fail(fromGError(ErrorCode::Failed, "cannot store the keychain item", error));
    return {};
}

// Deletes every match. A failure partway returns the error with the items before it already gone;
// no match gives false.
foundation::Expected<bool> SecretServiceStore::remove(std::string_view serviceName,
                                                      std::string_view account) {
    auto service = connect();
    if (!service) return foundation::fail(service.error());
    Attributes attributes(serviceName, account);
    auto items = search(service->get(), attributes);
    if (!items) return foundation::fail(items.error());
    bool removed = false;
    for (GList* l = items->get(); l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error))
            return foundation::fail(fromGError(ErrorCode::Failed, "cannot delete the keychain item", error));
        removed = true;
    }
    return removed;
}

}  // namespace keychain
