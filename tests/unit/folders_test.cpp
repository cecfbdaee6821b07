#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "support/scoped_env.hpp"

namespace morvane::platform {
namespace {

using EnvGuard = morvane::testing::ScopedEnv;

TEST(FoldersTest, XdgVariablesWinOverHome) {
    EnvGuard env;
    env.set("HOME", "/home/player");
    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_CACHE_HOME", "/cache");
    EXPECT_EQ(app_data_dir().value(), "/data/ru.heronwick.launcher");
    EXPECT_EQ(app_cache_dir().value(), "/cache/ru.heronwick.launcher");
}

TEST(FoldersTest, HomeDefaultsWhenXdgIsUnsetOrRelative) {
    EnvGuard env;
    env.set("HOME", "/home/player");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(app_data_dir().value(), "/home/player/.local/share/ru.heronwick.launcher");
    EXPECT_EQ(app_cache_dir().value(), "/home/player/.cache/ru.heronwick.launcher");
}

TEST(FoldersTest, NoNameableFolderIsAnError) {
    EnvGuard env;
    env.set("HOME", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CACHE_HOME", nullptr);
    ASSERT_FALSE(app_data_dir().has_value());
    EXPECT_NE(app_data_dir().error().find("XDG_DATA_HOME"), std::string::npos);
    ASSERT_FALSE(app_cache_dir().has_value());
    EXPECT_NE(app_cache_dir().error().find("XDG_CACHE_HOME"), std::string::npos);
}

}  // namespace
}  // namespace morvane::platform
