// The four ways a session begins, is renewed, comes back after a restart and
// ends. The account commands answer a failure with its text.
#pragma once

#include <expected>
#include <string>

#include "api/api_client.hpp"
#include "auth/auth_state.hpp"
#include "auth/token_store.hpp"
#include "core/failure.hpp"

namespace morvane {

inline constexpr const char* kSessionUnavailable = "authenticated session is unavailable";

// A failure of the session itself: there is none, or the keyring would not
// keep it. The text is the whole message.
struct AuthError {
    enum class Kind {
        Session,
        // The keyring's collection is locked: the player can unlock it, or
        // sign in without remembering.
        KeyringLocked,
    };

    std::string reason;
    Kind kind = Kind::Session;

    // A store that failed, as the keyring said.
    static AuthError unstored(platform::KeyringError error) {
        return AuthError{std::move(error.message), error.locked ? Kind::KeyringLocked : Kind::Session};
    }
    std::string display() const { return reason; }
};

using SessionFailure = Failure<ApiError, AuthError>;

std::expected<SessionSnapshot, SessionFailure> sign_in(AuthState& state, TokenStore& store, const ApiConfig& api,
                                                       const LoginRequest& request);
std::expected<SessionSnapshot, SessionFailure> refresh_session(AuthState& state, TokenStore& store,
                                                               const ApiConfig& api);
std::expected<SessionSnapshot, SessionFailure> restore_session(AuthState& state, TokenStore& store,
                                                               const ApiConfig& api);
// Never fails: the player is signed out locally before the service hears of it.
SessionSnapshot sign_out(AuthState& state, TokenStore& store, const ApiConfig& api);

}  // namespace morvane
