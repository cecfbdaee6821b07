// Starting installed products. Morvane itself receives the player's one-time
// authorisation over the private channel and is remembered afterwards; any
// other product is started and forgotten.
#pragma once

#include <expected>
#include <string>

#include "api/api_client.hpp"
#include "auth/auth_state.hpp"
#include "core/failure.hpp"
#include "launch/handoff.hpp"
#include "launch/launch_error.hpp"
#include "launch/launch_state.hpp"
#include "registry/registry.hpp"

namespace morvane {

inline constexpr const char* kLauncherPathVariable = "HERONWICK_LAUNCHER_PATH";

// The slug is exactly "morvane" or "morv".
bool is_morvane_product(const InstalledProduct& product);

using LaunchFailure = Failure<ApiError, RegistryError, LaunchError>;

struct LaunchSettings {
    ApiConfig api = ApiConfig::compiled_in();
    HandoffLimits limits;
};

std::expected<void, LaunchFailure> launch_product(const Registry& registry, const AuthState& auth,
                                                  MorvaneLaunchState& morvane, const std::string& product_id,
                                                  const LaunchSettings& settings = {});

}  // namespace morvane
