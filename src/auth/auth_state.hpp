// The signed-in player's session, one per process. The lock is held only for
// short copy or replace steps, never across a network or keyring call.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace morvane {

struct SessionUser {
    std::string id;  // lower-case hyphenated UUID
    std::string display_name;
    std::string email;
    std::optional<std::string> player_id;
    bool email_verified = false;
    std::string created_at;
};

struct SessionData {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<SessionUser> user;
    bool remember = false;
};

class AuthState {
public:
    std::optional<std::string> current_access_token() const;
    std::optional<std::string> current_user_id() const;
    // Empties the session; answers the refresh token that was held.
    std::optional<std::string> clear();

    // Copy of the whole session, for the procedures that decide on it.
    SessionData snapshot() const;
    void replace(SessionData data);
    // Replaces the user only; tokens and the remember flag stay.
    SessionData replace_user(SessionUser user);

private:
    mutable std::mutex mutex_;
    SessionData data_;
};

}  // namespace morvane
