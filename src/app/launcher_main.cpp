// morvane-launcher: the desktop program with its one window.
#include <cstring>

#include "commands/commands.hpp"
#include "host/gtk/window.hpp"

int main(int argc, char** argv) {
    using namespace morvane;
    gtk::WindowOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);
    return gtk::run_window(dispatcher, state, options, argc, argv);
}
