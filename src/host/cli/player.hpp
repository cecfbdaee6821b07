// The player's subcommands of morvane-launcherctl: sign in, the catalog,
// install, update, launch, status, stop, uninstall, verify, repair, relocate
// and the download cache. Each runs the same commands through the same dispatcher as
// the window, so the terminal and the window can never disagree about what
// happened.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace morvane::cli {

struct Terminal {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool in_is_terminal = false;   // the password may be read without echo
    bool out_is_terminal = false;  // the progress bar may redraw itself

    // The process's own standard streams.
    static Terminal standard();
};

bool is_player_command(std::string_view name);

// The subcommands' lines for the program's own help text.
std::string_view player_commands_summary();

// Runs one subcommand with the arguments that follow its name. Exit codes:
// 0 done, 1 the action failed (the error line says why), 2 bad usage.
int run_player_command(Dispatcher& dispatcher, AppState& state, std::string_view name,
                       const std::vector<std::string>& args, Terminal& terminal);

}  // namespace morvane::cli
