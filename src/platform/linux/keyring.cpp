#include "platform/keyring.hpp"

// The calls by object path (searching and deleting items) are what libsecret
// marks subject to change; they are the ones that do not race with another
// program removing an item meanwhile.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace morvane::platform {
namespace {

constexpr const char* kUserName = "Morvane Launcher";
// What libsecret names the default collection it creates when there is none.
constexpr const char* kDefaultCollectionLabel = "Default keyring";

// Items are found by `target` alone: DONT_MATCH_NAME lets us see items that
// other tools stored under the same target with another schema name.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "ru.heronwick.launcher.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &kSchema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

// The keyring's message; frees the error.
std::string message_of(GError* error) {
    std::string message = error != nullptr ? error->message : "the keyring refused to store the secret";
    if (error != nullptr) g_error_free(error);
    return message;
}

// The same, telling a locked collection (the service's IsLocked, which
// libsecret maps to its own code) from any other refusal; frees the error.
KeyringError store_error(GError* error) {
    bool locked = error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    return KeyringError{message_of(error), locked};
}

// The paths the keyring answered, in a vector; frees them.
std::vector<std::string> take(gchar** paths) {
    std::vector<std::string> taken;
    for (gchar** path = paths; path != nullptr && *path != nullptr; ++path) taken.emplace_back(*path);
    g_strfreev(paths);
    return taken;
}

bool holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

struct Found {
    std::vector<std::string> unlocked, locked;
};

// Every item under `target` in any collection, whoever made it, by its path:
// one search by the service, so that an item another write removes at the
// same time cannot fail it.
std::expected<Found, std::string> items_under(SecretService* service, const std::string& target) {
    Attributes query(secret_attributes_build(schema(), "target", target.c_str(), nullptr));
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, schema(), query.get(), nullptr, &unlocked, &locked, &error))
        return std::unexpected(message_of(error));
    return Found{take(unlocked), take(locked)};
}

// The collection that the "default" alias names, if there is one.
std::expected<Ref<SecretCollection>, std::string> default_collection(SecretService* service) {
    GError* error = nullptr;
    Ref<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return std::unexpected(message_of(error));
    return collection;
}

// Writes the secret as an item of ours and answers its path. An item of ours
// already in the collection is overwritten in place, so that writes at the
// same time still end with one item. A locked collection is unlocked the way
// the keyring does it for any new item: by asking the user where it can.
std::expected<std::string, KeyringError> create_item(SecretCollection* collection, const std::string& target,
                                                     std::string_view secret) {
    GError* error = nullptr;
    Attributes attributes(secret_attributes_build(schema(), "target", target.c_str(), "user", kUserName, nullptr));
    // libsecret copies the bytes into its own non-pageable memory and wipes
    // them when the value is released.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    SecretItem* item = secret_item_create_sync(collection, schema(), attributes.get(), target.c_str(), value,
                                               SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
    secret_value_unref(value);
    if (item == nullptr) return std::unexpected(store_error(error));
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    g_object_unref(item);
    return path;
}

}  // namespace

std::optional<std::string> keyring_lookup(std::string_view target) {
    std::string name(target);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", name.c_str(), nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return secret;
}

std::expected<void, KeyringError> keyring_store(std::string_view target, std::string_view secret) {
    std::string name(target);
    GError* error = nullptr;
    Ref<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return std::unexpected(store_error(error));
    auto collection = default_collection(service.get());
    if (!collection) return std::unexpected(KeyringError{std::move(collection).error()});
    // Items in a collection are below its path.
    std::string inside =
        *collection ? std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection->get()))) + "/" : std::string();
    // Other tools may have left items under the same target (with another
    // schema, in another collection), and a lookup answers any one of them:
    // after the write ours must be the only one. They are gathered before
    // anything is written, so that one we could not remove fails the write
    // with nothing changed. A locked one in the default collection can be
    // removed once the write has unlocked that collection; one elsewhere
    // would take an unlock of its own.
    auto found = items_under(service.get(), name);
    if (!found) return std::unexpected(KeyringError{std::move(found).error()});
    for (const auto& path : found->locked) {
        if (inside.empty() || !path.starts_with(inside))
            return std::unexpected(KeyringError{
                "a keyring item under " + name + " is in a locked collection and cannot be replaced", true});
    }
    if (!*collection) {
        // As libsecret's own store does when there is no default collection.
        collection->reset(secret_collection_create_sync(service.get(), kDefaultCollectionLabel,
                                                        SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE,
                                                        nullptr, &error));
        if (!*collection) return std::unexpected(store_error(error));
    }
    auto written = create_item(collection->get(), name, secret);
    if (!written) return std::unexpected(std::move(written).error());
    std::vector<std::string> others = std::move(found->unlocked);
    others.insert(others.end(), found->locked.begin(), found->locked.end());
    for (const auto& path : others) {
        if (path == *written) continue;
        if (secret_service_delete_item_dbus_path_sync(service.get(), path.c_str(), nullptr, &error)) continue;
        // A write at the same time may have removed it first; only an item
        // still there is a failure.
        auto left = items_under(service.get(), name);
        if (left && !holds(left->unlocked, path) && !holds(left->locked, path)) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        return std::unexpected(store_error(error));
    }
    return {};
}

void keyring_clear(std::string_view target) {
    std::string name(target);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "target", name.c_str(), nullptr);
    if (error != nullptr) g_error_free(error);
}

}  // namespace morvane::platform
