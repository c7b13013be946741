// libsecret, with GIO, GObject and the libraries they need (mount, blkid, SELinux, ffi),
// is opened on the first keychain call instead of by the loader at exec: a program's
// first window does not wait for a keyring it has not asked yet. Each function forwards
// to the library's own, found once in the opened library and its dependencies.

#include <libsecret/secret.h>

#include "foundation/RequiredLibrary.h"

namespace {

// Opened by the first forwarder to run and kept in a function-local static, so concurrent first
// calls wait for one opening and later calls reuse it.
const foundation::RequiredLibrary& library() {
    static const foundation::RequiredLibrary opened("libsecret-1.so.0");
    return opened;
}

// Declares real, a pointer to the library's function of the same name. Its type comes from the
// header's declaration, so a forwarder passing wrong arguments does not compile, and #name gives
// the lookup string. Being static, it is looked up once per function. Another libsecret function
// needs its own forwarder here, or the linker has to find it elsewhere.
#define KORVEX_SECRET_REAL(name) static const auto real = library().symbol<decltype(&::name)>(#name)

}  // namespace

extern "C" {

// Also passed by address to g_list_free_full in SecretServiceStore.cpp, so freeing a list of items
// comes through here too.
void g_object_unref(gpointer object) {
    KORVEX_SECRET_REAL(g_object_unref);
    real(object);
}

// With cast checks on, the SECRET_ITEM macro expands to this call and secret_item_get_type, which
// is why both are needed though the store never names them.
GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType type) {
    KORVEX_SECRET_REAL(g_type_check_instance_cast);
    return real(instance, type);
}

// Ownership passes through unchanged: the caller frees the returned reference and any GError just
// as with a direct call.
SecretService* secret_service_get_sync(SecretServiceFlags flags, GCancellable* cancellable,
                                       GError** error) {
    KORVEX_SECRET_REAL(secret_service_get_sync);
    return real(flags, cancellable, error);
}

GList* secret_service_search_sync(SecretService* service, const SecretSchema* schema,
                                  GHashTable* attributes, SecretSearchFlags flags,
                                  GCancellable* cancellable, GError** error) {
    KORVEX_SECRET_REAL(secret_service_search_sync);
    return real(service, schema, attributes, flags, cancellable, error);
}

GType secret_item_get_type() {
    KORVEX_SECRET_REAL(secret_item_get_type);
    return real();
}

gboolean secret_item_get_locked(SecretItem* item) {
    KORVEX_SECRET_REAL(secret_item_get_locked);
    return real(item);
}

SecretValue* secret_item_get_secret(SecretItem* item) {
    KORVEX_SECRET_REAL(secret_item_get_secret);
    return real(item);
}

SecretItem* secret_item_create_sync(SecretCollection* collection, const SecretSchema* schema,
                                    GHashTable* attributes, const gchar* label, SecretValue* value,
                                    SecretItemCreateFlags flags, GCancellable* cancellable,
                                    GError** error) {
    KORVEX_SECRET_REAL(secret_item_create_sync);
    return real(collection, schema, attributes, label, value, flags, cancellable, error);
}

gboolean secret_item_delete_sync(SecretItem* item, GCancellable* cancellable, GError** error) {
    KORVEX_SECRET_REAL(secret_item_delete_sync);
    return real(item, cancellable, error);
}

SecretCollection* secret_collection_for_alias_sync(SecretService* service, const gchar* alias,
                                                   SecretCollectionFlags flags,
                                                   GCancellable* cancellable, GError** error) {
    KORVEX_SECRET_REAL(secret_collection_for_alias_sync);
    return real(service, alias, flags, cancellable, error);
}

gboolean secret_collection_get_locked(SecretCollection* collection) {
    KORVEX_SECRET_REAL(secret_collection_get_locked);
    return real(collection);
}

// The length is handed on as given, so bytes holding zeros are not cut at the first one.
SecretValue* secret_value_new(const gchar* secret, gssize length, const gchar* contentType) {
    KORVEX_SECRET_REAL(secret_value_new);
    return real(secret, length, contentType);
}

const gchar* secret_value_get(SecretValue* value, gsize* length) {
    KORVEX_SECRET_REAL(secret_value_get);
    return real(value, length);
}

// Takes gpointer because the header declares it so; another parameter type would clash with that
// declaration under C linkage.
void secret_value_unref(gpointer value) {
    KORVEX_SECRET_REAL(secret_value_unref);
    real(value);
}

}  // extern "C"
