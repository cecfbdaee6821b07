// The account commands' work; their names and arguments are in the command table.
#pragma once

#include <expected>

#include "api/account_records.hpp"
#include "commands/app_state.hpp"
#include "commands/command_error.hpp"

namespace morvane::account {

std::expected<Json, LauncherError> restore(CommandContext context);
std::expected<Json, LauncherError> login(CommandContext context, const LoginRequest& request);
std::expected<Json, LauncherError> refresh_session(CommandContext context);
std::expected<Json, LauncherError> logout(CommandContext context);
std::expected<Json, LauncherError> refresh_profile(CommandContext context);
std::expected<Json, LauncherError> update_profile(CommandContext context, const UpdateProfileRequest& request);
std::expected<Json, LauncherError> change_password(CommandContext context, const ChangePasswordRequest& request);

}  // namespace morvane::account
