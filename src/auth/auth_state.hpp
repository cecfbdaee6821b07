// The signed-in player's session, one per process. The lock is held only for
// short copy or replace steps, never across a network or keyring call.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/account_records.hpp"
#include "auth/token_store.hpp"

namespace morvane {

struct SessionUser {
    std::string id;  // lower-case hyphenated UUID
    std::string display_name;
    std::string email;
    std::optional<std::string> player_id;
    bool email_verified = false;
    std::string created_at;

    static SessionUser from(const AuthUser& user);
};

struct SessionData {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<SessionUser> user;
    bool remember = false;
};

// What the account commands answer to the interface.
struct SessionSnapshot {
    std::optional<SessionUser> user;  // present exactly when authenticated

    static SessionSnapshot anonymous() { return {}; }
};

class AuthState {
public:
    std::optional<std::string> current_access_token() const;
    std::optional<std::string> current_user_id() const;
    // The refresh token and remember flag, when a refresh token is held.
    std::optional<std::pair<std::string, bool>> refresh_credentials() const;

    // Stores or forgets the refresh token as `remember` says, then replaces
    // the whole session. A failed store leaves the session as it was.
    std::expected<SessionSnapshot, platform::KeyringError> establish(const TokenResponse& response, bool remember,
                                                                     TokenStore& store);
    // Replaces the user only; tokens and the remember flag stay.
    SessionSnapshot update_user(const AuthUser& user);
    // Empties the session; answers the refresh token that was held.
    std::optional<std::string> clear();

private:
    mutable std::mutex mutex_;
    SessionData data_;
};

}  // namespace morvane
