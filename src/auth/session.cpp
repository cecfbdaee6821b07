#include "auth/session.hpp"

#include "core/try.hpp"

namespace morvane {
namespace {

// The keyring's own text becomes the command's text.
std::expected<SessionSnapshot, SessionFailure> established(
    std::expected<SessionSnapshot, platform::KeyringError> session) {
    if (!session) return std::unexpected(AuthError::unstored(std::move(session).error()));
    return std::move(*session);
}

}  // namespace

std::expected<SessionSnapshot, SessionFailure> sign_in(AuthState& state, TokenStore& store, const ApiConfig& api,
                                                       const LoginRequest& request) {
    MORVANE_TRY(http, ApiClient::create(api));
    auto response = http->login(request);
    if (!response) return std::unexpected(std::move(response).error());
    return established(state.establish(*response, request.remember_me, store));
}

std::expected<SessionSnapshot, SessionFailure> refresh_session(AuthState& state, TokenStore& store,
                                                               const ApiConfig& api) {
    auto credentials = state.refresh_credentials();
    if (!credentials) return std::unexpected(AuthError{kSessionUnavailable});
    auto [refresh_token, remember] = std::move(*credentials);
    MORVANE_TRY(http, ApiClient::create(api));
    // A failed refresh leaves the session and the stored token as they were.
    auto response = http->refresh(refresh_token);
    if (!response) return std::unexpected(std::move(response).error());
    return established(state.establish(*response, remember, store));
}

std::expected<SessionSnapshot, SessionFailure> restore_session(AuthState& state, TokenStore& store,
                                                               const ApiConfig& api) {
    auto current = store.read_token(kCurrentTokenTarget);
    if (!current) return std::unexpected(AuthError{std::move(current).error()});
    std::optional<std::string> token = std::move(*current);
    if (!token) {
        auto legacy = store.read_token(kLegacyTokenTarget);
        if (!legacy) return std::unexpected(AuthError{std::move(legacy).error()});
        if (!*legacy) return SessionSnapshot::anonymous();
        // Move the legacy entry first; if that fails it stays where it was.
        if (auto moved = store.write_token(**legacy); !moved)
            return std::unexpected(AuthError::unstored(std::move(moved).error()));
        store.delete_legacy_token();
        token = std::move(*legacy);
    }
    MORVANE_TRY(http, ApiClient::create(api));
    auto response = http->refresh(*token);
    if (!response) {
        // Whatever the reason, the stored token is of no further use.
        store.delete_tokens();
        return SessionSnapshot::anonymous();
    }
    return established(state.establish(*response, true, store));
}

SessionSnapshot sign_out(AuthState& state, TokenStore& store, const ApiConfig& api) {
    auto refresh_token = state.clear();
    store.delete_tokens();
    if (refresh_token) {
        if (auto http = ApiClient::create(api)) (void)http->logout(*refresh_token);
    }
    return SessionSnapshot::anonymous();
}

}  // namespace morvane
