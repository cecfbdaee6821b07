#include "host/web/window_options.hpp"

#include <string_view>

namespace morvane::web {

std::expected<WindowOptions, std::string> window_options(int argc, char** argv, bool test_hooks) {
    WindowOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--automation") continue;
        if (!test_hooks) return std::unexpected("--automation is not available in this build");
        options.automation = true;
    }
    return options;
}

}  // namespace morvane::web
