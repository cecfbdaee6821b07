#pragma once

#include <expected>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/errors.hpp"
#include "ipc/launch_state.hpp"

namespace morvane {

// Deletes the product's files, then its registry rows; refuses while Morvane
// runs from the installation being removed.
std::expected<void, LauncherError> uninstall_product(MorvaneLaunchState& morvane, const std::string& product_id);

// uninstall_product
void register_uninstall_commands(Dispatcher& dispatcher);

}  // namespace morvane
