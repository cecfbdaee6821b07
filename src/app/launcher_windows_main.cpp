// morvane-launcher.exe: the desktop program with its one window.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands/commands.hpp"
#include "commands/recovery.hpp"
#include "host/webview2/window.hpp"

int main() {
    using namespace morvane;
    // Before the window: what cannot be settled goes to standard error, as
    // on Linux, and the start goes on.
    for (const auto& line : recover_interrupted_work()) std::cerr << "Morvane Launcher: " << line << '\n';
    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);
    int code = webview2::run_window(dispatcher, state);
    // Closing the window ends the process: commands still running are
    // abandoned, as the player asked for by closing it.
    std::fflush(nullptr);
    std::_Exit(code);
}
