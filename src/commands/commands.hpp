// Every command the launcher offers, for both hosts.
#pragma once

#include <string_view>
#include <vector>

#include "commands/command_contract.hpp"
#include "commands/dispatcher.hpp"

namespace morvane {

struct CommandEntry {
    std::string_view name;
    Prepare prepare;
};

// The whole command surface in one table, one entry for each command of the
// contract.
const std::vector<CommandEntry>& command_table();

void register_commands(Dispatcher& dispatcher);

}  // namespace morvane
