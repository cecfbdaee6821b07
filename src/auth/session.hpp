// The four ways a session begins, is renewed, comes back after a restart and
// ends. Failures are plain texts, answered as they are by the account commands.
#pragma once

#include <expected>
#include <string>

#include "api/api_client.hpp"
#include "auth/auth_state.hpp"
#include "auth/token_store.hpp"

namespace morvane {

inline constexpr const char* kSessionUnavailable = "authenticated session is unavailable";

std::expected<SessionSnapshot, std::string> sign_in(AuthState& state, TokenStore& store, const ApiConfig& api,
                                                    const LoginRequest& request);
std::expected<SessionSnapshot, std::string> refresh_session(AuthState& state, TokenStore& store,
                                                            const ApiConfig& api);
std::expected<SessionSnapshot, std::string> restore_session(AuthState& state, TokenStore& store,
                                                            const ApiConfig& api);
// Never fails: the player is signed out locally before the service hears of it.
SessionSnapshot sign_out(AuthState& state, TokenStore& store, const ApiConfig& api);

}  // namespace morvane
