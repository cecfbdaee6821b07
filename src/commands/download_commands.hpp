#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// download_product
void register_download_commands(Dispatcher& dispatcher);

}  // namespace morvane
