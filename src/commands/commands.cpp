#include "commands/commands.hpp"

#include "commands/account_commands.hpp"

namespace morvane {

void register_commands(Dispatcher& dispatcher) {
    register_account_commands(dispatcher);
}

}  // namespace morvane
