// The window's own options from the program's arguments, apart from the
// window so that reading them needs no toolkit.
#pragma once

#include <expected>
#include <string>

namespace morvane::web {

struct WindowOptions {
    // Lets a WebDriver session drive the window (tests only).
    bool automation = false;
};

// Handing the bridge to a WebDriver session is for test builds only;
// elsewhere --automation is refused. Other arguments are left to the toolkit.
std::expected<WindowOptions, std::string> window_options(int argc, char** argv, bool test_hooks);

}  // namespace morvane::web
