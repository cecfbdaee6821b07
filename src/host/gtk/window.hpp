// The launcher's one window: a web view showing the embedded interface, with
// the bridge that carries commands, answers and events.
#pragma once

#include "commands/dispatcher.hpp"

namespace morvane::gtk {

struct WindowOptions {
    // Lets a WebDriver session drive the window (tests only).
    bool automation = false;
};

// Runs until the window closes; a start-up failure is reported as the fatal
// message and exit code 1.
int run_window(Dispatcher& dispatcher, AppState& state, const WindowOptions& options, int argc, char** argv);

}  // namespace morvane::gtk
