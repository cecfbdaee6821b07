// Secrets of the current user in the desktop keyring (the Secret Service),
// found by their target name. Bytes are kept exactly.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

// Why the keyring would not keep a secret: its own message, and whether the
// reason is a locked collection, which the user can unlock.
struct KeyringError {
    std::string message;
    bool locked = false;
};

// The secret stored under `target`; a lookup that fails for any reason (no
// service, a locked keyring, no item) counts as nothing stored.
std::optional<std::string> keyring_lookup(std::string_view target);
// Stores the secret as the only one under `target`, replacing whatever is
// there. On failure (the keyring's message) what was there stays.
std::expected<void, KeyringError> keyring_store(std::string_view target, std::string_view secret);
// Removes every secret under `target`; the outcome is not reported.
void keyring_clear(std::string_view target);

}  // namespace morvane::platform
