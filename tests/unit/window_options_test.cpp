// WebDriver drives the whole bridge; only a build made for tests lets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/web/window_options.hpp"

namespace morvane::web {
namespace {

std::expected<WindowOptions, std::string> options_for(std::vector<std::string> arguments, bool test_hooks) {
    arguments.insert(arguments.begin(), "morvane-launcher");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return window_options(static_cast<int>(argv.size()), argv.data(), test_hooks);
}

TEST(WindowOptionsTest, AutomationOnlyInBuildsWithTestHooks) {
    EXPECT_FALSE(options_for({}, false).value().automation);
    EXPECT_FALSE(options_for({}, true).value().automation);
    EXPECT_TRUE(options_for({"--automation"}, true).value().automation);
    auto refused = options_for({"--automation"}, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "--automation is not available in this build");
    // GTK's own options pass through untouched.
    EXPECT_FALSE(options_for({"--display=:1"}, false).value().automation);
}

}  // namespace
}  // namespace morvane::web
