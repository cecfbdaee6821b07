#include "auth/session.hpp"

#include "core/try.hpp"

namespace morvane {
namespace {

std::expected<ApiClient, std::string> client(const ApiConfig& api) {
    auto created = ApiClient::create(api);
    if (!created) return std::unexpected(created.error().display());
    return std::move(*created);
}

}  // namespace

std::expected<SessionSnapshot, std::string> sign_in(AuthState& state, TokenStore& store, const ApiConfig& api,
                                                    const LoginRequest& request) {
    MORVANE_TRY(http, client(api));
    auto response = http->login(request);
    if (!response) return std::unexpected(response.error().display());
    return state.establish(*response, request.remember_me, store);
}

std::expected<SessionSnapshot, std::string> refresh_session(AuthState& state, TokenStore& store,
                                                            const ApiConfig& api) {
    auto credentials = state.refresh_credentials();
    if (!credentials) return std::unexpected(kSessionUnavailable);
    auto [refresh_token, remember] = std::move(*credentials);
    MORVANE_TRY(http, client(api));
    // A failed refresh leaves the session and the stored token as they were.
    auto response = http->refresh(refresh_token);
    if (!response) return std::unexpected(response.error().display());
    return state.establish(*response, remember, store);
}

std::expected<SessionSnapshot, std::string> restore_session(AuthState& state, TokenStore& store,
                                                            const ApiConfig& api) {
    MORVANE_TRY(current, store.read_token(kCurrentTokenTarget));
    std::optional<std::string> token = std::move(*current);
    if (!token) {
        MORVANE_TRY(legacy, store.read_token(kLegacyTokenTarget));
        if (!*legacy) return SessionSnapshot::anonymous();
        // Move the legacy entry first; if that fails it stays where it was.
        if (auto moved = store.write_token(**legacy); !moved) return std::unexpected(moved.error());
        store.delete_legacy_token();
        token = std::move(*legacy);
    }
    MORVANE_TRY(http, client(api));
    auto response = http->refresh(*token);
    if (!response) {
        // Whatever the reason, the stored token is of no further use.
        store.delete_tokens();
        return SessionSnapshot::anonymous();
    }
    return state.establish(*response, true, store);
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
