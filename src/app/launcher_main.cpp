// morvane-launcher: the desktop program with its one window.
#include <iostream>

#include "commands/commands.hpp"
#include "commands/recovery.hpp"
#include "core/build_config.hpp"
#include "host/gtk/window.hpp"
#include "host/web/window_options.hpp"

int main(int argc, char** argv) {
    using namespace morvane;
    auto options = web::window_options(argc, argv, build_config::kTestHooks);
    if (!options) {
        std::cerr << "error while running Morvane Launcher: " << options.error() << '\n';
        return 1;
    }
    // Before the window: what cannot be settled is shown and the start goes on.
    for (const auto& line : recover_interrupted_work()) std::cerr << "Morvane Launcher: " << line << '\n';
    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);
    return gtk::run_window(dispatcher, state, *options, argc, argv);
}
