#include "commands/account_commands.hpp"

#include "auth/session.hpp"
#include "commands/answers.hpp"
#include "core/try.hpp"

namespace morvane::account {
namespace {

std::expected<Json, LauncherError> snapshot(std::expected<SessionSnapshot, SessionFailure> session) {
    if (!session) return std::unexpected(std::move(session).error());
    return answer_json(*session);
}

// The profile calls need the access token and a client.
template <class Call>
std::expected<Json, LauncherError> with_access(AuthState& state, Call call) {
    auto token = state.current_access_token();
    if (!token) return std::unexpected(AuthError{kSessionUnavailable});
    MORVANE_TRY(http, ApiClient::create());
    return call(*http, *token);
}

// What the service answers is what the session shows.
std::expected<Json, LauncherError> updated_user(AuthState& state, std::expected<AuthUser, ApiError> user) {
    if (!user) return std::unexpected(std::move(user).error());
    return answer_json(state.update_user(*user));
}

}  // namespace

std::expected<Json, LauncherError> restore(CommandContext context) {
    KeyringTokenStore store;
    return snapshot(restore_session(context.state.auth, store, ApiConfig::compiled_in()));
}

std::expected<Json, LauncherError> login(CommandContext context, const LoginRequest& request) {
    KeyringTokenStore store;
    return snapshot(sign_in(context.state.auth, store, ApiConfig::compiled_in(), request));
}

std::expected<Json, LauncherError> refresh_session(CommandContext context) {
    KeyringTokenStore store;
    return snapshot(morvane::refresh_session(context.state.auth, store, ApiConfig::compiled_in()));
}

std::expected<Json, LauncherError> logout(CommandContext context) {
    KeyringTokenStore store;
    return answer_json(sign_out(context.state.auth, store, ApiConfig::compiled_in()));
}

std::expected<Json, LauncherError> refresh_profile(CommandContext context) {
    AuthState& state = context.state.auth;
    return with_access(state, [&](ApiClient& http, const std::string& token) {
        return updated_user(state, http.current_user(token));
    });
}

std::expected<Json, LauncherError> update_profile(CommandContext context, const UpdateProfileRequest& request) {
    AuthState& state = context.state.auth;
    return with_access(state, [&](ApiClient& http, const std::string& token) {
        return updated_user(state, http.update_profile(token, request));
    });
}

std::expected<Json, LauncherError> change_password(CommandContext context, const ChangePasswordRequest& request) {
    return with_access(context.state.auth,
                       [&](ApiClient& http, const std::string& token) -> std::expected<Json, LauncherError> {
                           MORVANE_TRY_VOID(http.change_password(token, request));
                           return nullptr;
                       });
}

}  // namespace morvane::account
