#include "auth/token_store.hpp"

#include "core/secrets.hpp"
#include "core/text.hpp"
#include "platform/keyring.hpp"

namespace morvane {

std::expected<std::optional<std::string>, std::string> KeyringTokenStore::read_token(std::string_view target) {
    auto stored = platform::keyring_lookup(target);
    if (!stored) return std::optional<std::string>{};
    auto token = decode_utf8(*stored);
    wipe_secret(stored->data(), stored->size());
    if (!token) return std::unexpected(token.error());
    return std::optional<std::string>{std::move(*token)};
}

std::expected<void, platform::KeyringError> KeyringTokenStore::write_token(std::string token) {
    auto stored = platform::keyring_store(kCurrentTokenTarget, token);
    wipe_secret(token.data(), token.size());
    return stored;
}

void KeyringTokenStore::delete_tokens() {
    platform::keyring_clear(kCurrentTokenTarget);
    platform::keyring_clear(kLegacyTokenTarget);
}

void KeyringTokenStore::delete_legacy_token() { platform::keyring_clear(kLegacyTokenTarget); }

}  // namespace morvane
