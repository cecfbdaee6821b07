#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// install_product
void register_package_commands(Dispatcher& dispatcher);

}  // namespace morvane
