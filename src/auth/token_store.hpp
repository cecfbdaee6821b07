// Where the refresh token of a remembered sign-in lives between runs. It
// decides nothing about when a token is stored; the session does.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyring.hpp"

namespace morvane {

inline constexpr std::string_view kCurrentTokenTarget = "Morvane.Launcher.RefreshToken";
// Read once and moved to the current target; never written.
inline constexpr std::string_view kLegacyTokenTarget = "HeronWick.Launcher.RefreshToken";

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Nothing, a token, or the UTF-8 decoding failure of what is stored.
    virtual std::expected<std::optional<std::string>, std::string> read_token(std::string_view target) = 0;
    // Always the current target, replacing what is there.
    virtual std::expected<void, platform::KeyringError> write_token(std::string token) = 0;
    // Current, then legacy; outcomes ignored.
    virtual void delete_tokens() = 0;
    virtual void delete_legacy_token() = 0;
};

// The desktop keyring.
class KeyringTokenStore final : public TokenStore {
public:
    std::expected<std::optional<std::string>, std::string> read_token(std::string_view target) override;
    std::expected<void, platform::KeyringError> write_token(std::string token) override;
    void delete_tokens() override;
    void delete_legacy_token() override;
};

}  // namespace morvane
