// morvane-launcher: the desktop program with its one window.
#include <iostream>

#include "commands/commands.hpp"
#include "core/build_config.hpp"
#include "host/gtk/window.hpp"

int main(int argc, char** argv) {
    using namespace morvane;
    auto options = gtk::window_options(argc, argv, build_config::kTestHooks);
    if (!options) {
        std::cerr << "error while running Morvane Launcher: " << options.error() << '\n';
        return 1;
    }
    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);
    return gtk::run_window(dispatcher, state, *options, argc, argv);
}
