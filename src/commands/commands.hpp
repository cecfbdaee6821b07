#pragma once

#include "commands/dispatcher.hpp"

namespace morvane {

// Registers every command that the launcher offers, for both hosts.
void register_commands(Dispatcher& dispatcher);

}  // namespace morvane
