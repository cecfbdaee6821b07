// The launch, runtime, stop and uninstall commands as the interface reaches
// them: through the dispatcher, with arguments checked first and failures
// answered as records.
#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "support/installed_products.hpp"
#include "support/recording_events.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

class LaunchCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir / "data").c_str());
        register_commands(dispatcher);
    }

    Answer call(const std::string& command, const Json& args) {
        return dispatcher.call(command, args, CommandContext{state, events});
    }
    static Json id(const std::string& product_id) { return Json{{"productId", product_id}}; }

    testing::TempDir dir;
    testing::ScopedEnv env;
    AppState state;
    testing::RecordingEvents events;
    Dispatcher dispatcher;
};

std::string text(const Answer& answer) { return (answer.ok ? "ok " : "error ") + json::to_text(answer.value); }

TEST_F(LaunchCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
    for (const std::string command : {"launch_product", "product_runtime", "stop_product", "uninstall_product"}) {
        EXPECT_EQ(text(call(command, Json{{"productId", 5}})), "error \"invalid args `productId` for command `" +
                                                                   command +
                                                                   "`: invalid type: integer `5`, expected a string\"");
        EXPECT_EQ(text(call(command, Json::object())), "error \"invalid args `productId` for command `" + command +
                                                           "`: command " + command +
                                                           " missing required key productId\"");
    }
    // Nothing ran, so not even the registry was made.
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(LaunchCommandsTest, AnswersAndRecordsForAProductThatIsNotThere) {
    EXPECT_EQ(text(call("launch_product", id("x"))),
              R"(error {"code":"EXECUTABLE_UNAVAILABLE","message":"Исполняемый файл продукта не найден. )"
              R"(Переустановите продукт.","details":"installed executable is unavailable"})");
    EXPECT_EQ(text(call("product_runtime", id("x"))), R"(ok {"productId":"x","running":false})");
    EXPECT_EQ(text(call("stop_product", id("x"))),
              R"(error {"code":"PRODUCT_NOT_INSTALLED","message":"Продукт не установлен.",)"
              R"("details":"product is not installed"})");
    EXPECT_EQ(text(call("uninstall_product", id("x"))),
              R"(error {"code":"PRODUCT_NOT_INSTALLED","message":"Продукт не установлен.",)"
              R"("details":"product is not installed"})");
}

TEST_F(LaunchCommandsTest, SuccessAnswers) {
    launch_testing::record_product("p1", "morv", dir / "gone", std::nullopt);
    EXPECT_EQ(text(call("stop_product", id("p1"))),
              R"(error {"code":"EXECUTABLE_UNAVAILABLE","message":"Исполняемый файл продукта не найден. )"
              R"(Переустановите продукт.","details":"installed executable is unavailable"})");
    launch_testing::record_product("p1", "morv", dir / "gone", dir / "gone" / "morvane");
    EXPECT_EQ(text(call("stop_product", id("p1"))), "ok null");
    EXPECT_EQ(text(call("uninstall_product", id("p1"))), R"(ok {"productId":"p1"})");
}

TEST_F(LaunchCommandsTest, ARegistryThatCannotBeOpenedIsLocalStateFailedForEveryCommand) {
    // The database file's place is taken by a folder.
    fs::create_directories(dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3");
    for (const std::string command : {"launch_product", "product_runtime", "stop_product", "uninstall_product"}) {
        auto answer = call(command, id("x"));
        ASSERT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.value["code"], "LOCAL_STATE_FAILED") << command;
        EXPECT_EQ(answer.value["message"], "Не удалось прочитать локальные данные установки.");
        EXPECT_TRUE(answer.value["details"].get<std::string>().starts_with("local database operation failed: "))
            << answer.value["details"];
    }
}

}  // namespace
}  // namespace morvane
