#include "platform/keyring.hpp"

#include <libsecret/secret.h>

namespace morvane::platform {
namespace {

constexpr const char* kUserName = "Morvane Launcher";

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

std::expected<void, std::string> keyring_store(std::string_view target, std::string_view secret) {
    std::string name(target);
    // libsecret copies the bytes into its own non-pageable memory and wipes
    // them when the value is released.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, name.c_str(), value, nullptr, &error,
                                          "target", name.c_str(), "user", kUserName, nullptr);
    secret_value_unref(value);
    if (!stored) {
        std::string message = error != nullptr ? error->message : "the keyring refused to store the secret";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(message);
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
