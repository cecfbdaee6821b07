#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// launch_product, product_runtime, stop_product
void register_launch_commands(Dispatcher& dispatcher);

}  // namespace morvane
