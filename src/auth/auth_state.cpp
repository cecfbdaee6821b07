#include "auth/auth_state.hpp"

namespace morvane {

SessionUser SessionUser::from(const AuthUser& user) {
    return SessionUser{user.id, user.nickname, user.email, user.player_id, user.email_verified, user.created_at};
}

std::optional<std::string> AuthState::current_access_token() const {
    std::lock_guard guard(mutex_);
    return data_.access_token;
}

std::optional<std::string> AuthState::current_user_id() const {
    std::lock_guard guard(mutex_);
    if (!data_.user) return std::nullopt;
    return data_.user->id;
}

std::optional<std::pair<std::string, bool>> AuthState::refresh_credentials() const {
    std::lock_guard guard(mutex_);
    if (!data_.refresh_token) return std::nullopt;
    return std::pair{*data_.refresh_token, data_.remember};
}

std::expected<SessionSnapshot, platform::KeyringError> AuthState::establish(const TokenResponse& response,
                                                                            bool remember, TokenStore& store) {
    // The keyring is called before the lock is taken.
    if (remember) {
        if (auto stored = store.write_token(response.refresh_token); !stored) return std::unexpected(stored.error());
    } else {
        store.delete_tokens();
    }
    SessionUser user = SessionUser::from(response.user);
    {
        std::lock_guard guard(mutex_);
        data_ = SessionData{response.access_token, response.refresh_token, user, remember};
    }
    return SessionSnapshot{std::move(user)};
}

SessionSnapshot AuthState::update_user(const AuthUser& user) {
    SessionUser session_user = SessionUser::from(user);
    std::lock_guard guard(mutex_);
    data_.user = session_user;
    return SessionSnapshot{std::move(session_user)};
}

std::optional<std::string> AuthState::clear() {
    std::lock_guard guard(mutex_);
    auto refresh = std::move(data_.refresh_token);
    data_ = SessionData{};
    return refresh;
}

}  // namespace morvane
