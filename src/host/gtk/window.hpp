// The launcher's one window: a web view showing the embedded interface, with
// the bridge that carries commands, answers and events.
#pragma once

#include "commands/dispatcher.hpp"
#include "host/web/window_options.hpp"

namespace morvane::gtk {

// Runs until the window closes; a start-up failure is reported as the fatal
// message and exit code 1.
int run_window(Dispatcher& dispatcher, AppState& state, const web::WindowOptions& options, int argc, char** argv);

}  // namespace morvane::gtk
