// The launcher's one window: a web view showing the embedded interface, with
// the bridge that carries commands, answers and events.
#pragma once

#include <expected>
#include <string>

#include "commands/dispatcher.hpp"

namespace morvane::gtk {

struct WindowOptions {
    // Lets a WebDriver session drive the window (tests only).
    bool automation = false;
};

// The options the program's arguments ask for. Handing the bridge to a
// WebDriver session is for test builds only; elsewhere --automation is refused.
std::expected<WindowOptions, std::string> window_options(int argc, char** argv, bool test_hooks);

// Runs until the window closes; a start-up failure is reported as the fatal
// message and exit code 1.
int run_window(Dispatcher& dispatcher, AppState& state, const WindowOptions& options, int argc, char** argv);

}  // namespace morvane::gtk
