// The launcher's one window on Windows: a WebView2 web view showing the
// embedded interface, with the bridge that carries commands, answers and
// events.
#pragma once

#include <string>

#include "commands/dispatcher.hpp"

namespace morvane::webview2 {

// Runs until the window closes and answers the process's exit code: 0 once
// the player closed the window, 1 after a start-up failure, which has been
// shown to the player in a message box by then.
int run_window(Dispatcher& dispatcher, AppState& state);

// Shows a fatal start-up failure the way run_window does: "error while
// running Morvane Launcher: " and the reason.
void show_fatal(const std::string& reason);

}  // namespace morvane::webview2
