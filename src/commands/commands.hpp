// Every command the launcher offers, for both hosts.
#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace morvane {

struct CommandEntry {
    std::string name;
    FailureStyle failures;
    Prepare prepare;
};

// The whole command surface in one table.
const std::vector<CommandEntry>& command_table();

void register_commands(Dispatcher& dispatcher);

}  // namespace morvane
