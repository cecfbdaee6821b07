// The test session's Secret Service as another program sees it: every item
// under a target in every collection, and a spare collection whose password
// the test knows, so that it can be locked and unlocked again without the
// prompt a test session cannot show. Unlocking without a prompt takes
// gnome-keyring's own interface for it; the rest is the standard one.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::testing {

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";
inline constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
inline constexpr const char* kSecretsService = "org.freedesktop.Secret.Service";
inline constexpr const char* kMasterPasswordInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// One call on the session bus; a failure is reported to the test and
// answers nullptr.
inline GVariant* bus_call(const char* name, const char* object, const char* interface, const char* method,
                          GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = nullptr;
    // The shared connection: a secret session lives as long as the
    // connection that opened it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        reply = g_dbus_connection_call_sync(bus, name, object, interface, method, arguments, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        g_object_unref(bus);
    }
    if (error != nullptr) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

inline GVariant* keyring_call(const char* object, const char* interface, const char* method, GVariant* arguments) {
    return bus_call(kSecretsName, object, interface, method, arguments);
}

// The keyring asks for an unlock through a prompter that the bus starts on
// demand; with a display it would wait for someone to answer. Started with
// no display, it fails at once and the unlock is refused, as it is for a
// user who dismisses it.
inline void refuse_unlock_prompts() {
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&environment, "{ss}", "DISPLAY", "");
    g_variant_builder_add(&environment, "{ss}", "WAYLAND_DISPLAY", "");
    if (GVariant* reply = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment)))
        g_variant_unref(reply);
}

// Every item under `target` in any collection, as "collection: secret"
// (the secret's bytes as they are), sorted; an item that is locked shows as
// "collection: (locked)".
inline std::vector<std::string> keyring_items(std::string_view target) {
    std::vector<std::string> items;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        ADD_FAILURE() << "no Secret Service: " << error->message;
        g_error_free(error);
        return items;
    }
    std::string name(target);
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("target"), name.data());
    GList* found = secret_service_search_sync(service, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    if (error != nullptr) {
        ADD_FAILURE() << "search: " << error->message;
        g_error_free(error);
    }
    for (GList* link = found; link != nullptr; link = link->next) {
        auto* item = SECRET_ITEM(link->data);
        std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        std::string collection = path.substr(0, path.rfind('/'));
        collection = collection.substr(collection.rfind('/') + 1);
        std::string secret = "(locked)";
        if (!secret_item_get_locked(item) && secret_item_load_secret_sync(item, nullptr, nullptr)) {
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                secret.assign(bytes, length);
                secret_value_unref(value);
            }
        }
        items.push_back(collection + ": " + secret);
    }
    g_list_free_full(found, g_object_unref);
    g_object_unref(service);
    std::sort(items.begin(), items.end());
    return items;
}

// Stores an item under `target` with the attributes `target` and `user`, in
// the given collection (a path, or "default"), as another program does: with
// no schema, as secret-tool does, or with the launcher's schema name (the
// attribute libsecret keeps it in), as an earlier version of the launcher
// did. Like them it replaces an item of the same collection that has all of
// these attributes.
inline void store_item(const std::string& collection, std::string_view target, std::string_view secret,
                       bool launchers_schema = false) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    std::string name(target);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), name.data());
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>("Morvane Launcher"));
    if (launchers_schema)
        g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                            const_cast<char*>("ru.heronwick.launcher.Credential"));
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    gboolean stored = secret_service_store_sync(service, nullptr, attributes, collection.c_str(), name.c_str(), value,
                                                nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    ASSERT_TRUE(stored) << error->message;
}

// A second collection, "spare", with a password of the test's own. It is
// removed again, and the default alias given back, when the object goes.
class SpareCollection {
public:
    SpareCollection() {
        if (GVariant* alias =
                keyring_call(kSecretsPath, kSecretsService, "ReadAlias", g_variant_new("(s)", "default"))) {
            const char* path = nullptr;
            g_variant_get(alias, "(&o)", &path);
            default_path_ = path;
            g_variant_unref(alias);
        }
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("spare"));
        GVariant* password = master_password();
        if (password == nullptr) return;
        if (GVariant* created = keyring_call(kSecretsPath, kMasterPasswordInterface, "CreateWithMasterPassword",
                                             g_variant_new("(a{sv}@(oayays))", &properties, password))) {
            const char* path = nullptr;
            g_variant_get(created, "(&o)", &path);
            path_ = path;
            g_variant_unref(created);
        }
    }
    SpareCollection(const SpareCollection&) = delete;
    SpareCollection& operator=(const SpareCollection&) = delete;
    ~SpareCollection() {
        if (path_.empty()) return;
        unlock();
        if (is_default_) set_default(default_path_);
        if (GVariant* reply = keyring_call(path_.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr))
            g_variant_unref(reply);
    }

    bool ready() const { return !path_.empty() && !default_path_.empty(); }
    const std::string& path() const { return path_; }

    // Locking takes no prompt.
    void lock() {
        const char* objects[] = {path_.c_str()};
        if (GVariant* reply = keyring_call(kSecretsPath, kSecretsService, "Lock",
                                           g_variant_new("(@ao)", g_variant_new_objv(objects, 1))))
            g_variant_unref(reply);
    }
    void unlock() {
        GVariant* password = master_password();
        if (password == nullptr) return;
        if (GVariant* reply = keyring_call(kSecretsPath, kMasterPasswordInterface, "UnlockWithMasterPassword",
                                           g_variant_new("(o@(oayays))", path_.c_str(), password)))
            g_variant_unref(reply);
    }
    // Makes this collection the one the "default" alias names.
    void make_default() {
        set_default(path_);
        is_default_ = true;
    }

private:
    void set_default(const std::string& path) {
        if (GVariant* reply =
                keyring_call(kSecretsPath, kSecretsService, "SetAlias", g_variant_new("(so)", "default", path.c_str())))
            g_variant_unref(reply);
    }

    // The password as a secret of a "plain" session (no transport
    // encryption: the bus is the test's own).
    static GVariant* master_password() {
        GVariant* opened = keyring_call(kSecretsPath, kSecretsService, "OpenSession",
                                        g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (opened == nullptr) return nullptr;
        GVariant* output = nullptr;
        const char* session = nullptr;
        g_variant_get(opened, "(v&o)", &output, &session);
        static constexpr std::string_view kPassword = "spare-collection-password";
        GVariant* secret = g_variant_new(
            "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword.data(), kPassword.size(), 1), "text/plain");
        g_variant_unref(output);
        g_variant_unref(opened);
        return secret;
    }

    std::string path_;
    std::string default_path_;
    bool is_default_ = false;
};

}  // namespace morvane::testing
