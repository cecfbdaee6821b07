#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// auth_restore, auth_login, auth_refresh_session, auth_logout,
// auth_refresh_profile, auth_update_profile, auth_change_password.
void register_account_commands(Dispatcher& dispatcher);

}  // namespace morvane
