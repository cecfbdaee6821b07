#include "auth/auth_state.hpp"

namespace morvane {

std::optional<std::string> AuthState::current_access_token() const {
    std::lock_guard guard(mutex_);
    return data_.access_token;
}

std::optional<std::string> AuthState::current_user_id() const {
    std::lock_guard guard(mutex_);
    if (!data_.user) return std::nullopt;
    return data_.user->id;
}

std::optional<std::string> AuthState::clear() {
    std::lock_guard guard(mutex_);
    auto refresh = std::move(data_.refresh_token);
    data_ = SessionData{};
    return refresh;
}

SessionData AuthState::snapshot() const {
    std::lock_guard guard(mutex_);
    return data_;
}

void AuthState::replace(SessionData data) {
    std::lock_guard guard(mutex_);
    data_ = std::move(data);
}

SessionData AuthState::replace_user(SessionUser user) {
    std::lock_guard guard(mutex_);
    data_.user = std::move(user);
    return data_;
}

}  // namespace morvane
