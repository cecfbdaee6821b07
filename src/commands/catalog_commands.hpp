#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// get_catalog
void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace morvane
