#include "commands/commands.hpp"

namespace morvane {

void register_commands(Dispatcher& dispatcher) {
    // Each command family adds its commands here as it is built.
    (void)dispatcher;
}

}  // namespace morvane
