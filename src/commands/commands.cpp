#include "commands/commands.hpp"

#include "commands/account_commands.hpp"
#include "commands/catalog_commands.hpp"
#include "commands/download_commands.hpp"
#include "commands/launch_commands.hpp"
#include "commands/package_commands.hpp"
#include "commands/uninstall_commands.hpp"

namespace morvane {

void register_commands(Dispatcher& dispatcher) {
    register_account_commands(dispatcher);
    register_catalog_commands(dispatcher);
    register_download_commands(dispatcher);
    register_package_commands(dispatcher);
    register_launch_commands(dispatcher);
    register_uninstall_commands(dispatcher);
}

}  // namespace morvane
