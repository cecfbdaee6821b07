#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <sstream>

#include "commands/dispatcher.hpp"
#include "host/stdio/json_lines.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

struct Login {
    std::string email;
    bool remember_me = false;
};

std::expected<Login, std::string> decode_login(const Json& value) {
    auto r = json::ObjectReader::of(value);
    if (!r) return std::unexpected(r.error());
    auto email = r->string("email");
    if (!email) return std::unexpected(email.error());
    auto remember = r->boolean("rememberMe");
    if (!remember) return std::unexpected(remember.error());
    return Login{*email, *remember};
}

// A dispatcher with commands that exist only for these tests.
class TestCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.add("echo_id", [](const ArgReader& args, CommandContext) -> std::expected<Task, std::string> {
            auto id = args.string("productId");
            if (!id) return std::unexpected(id.error());
            return Task([id = *id] { return Answer::success(Json{{"productId", id}}); });
        });
        dispatcher.add("login", [this](const ArgReader& args, CommandContext) -> std::expected<Task, std::string> {
            auto request = args.get("request", decode_login);
            if (!request) return std::unexpected(request.error());
            ++login_runs;
            return Task([r = *request] { return Answer::success(Json{{"email", r.email}}); });
        });
        dispatcher.add("fails", [](const ArgReader&, CommandContext) -> std::expected<Task, std::string> {
            return Task([] {
                return Answer::failure(PackageError::with(PackageError::Kind::NotInstalled), FailureStyle::Record);
            });
        });
        dispatcher.add("progress", [](const ArgReader&, CommandContext context) -> std::expected<Task, std::string> {
            return Task([context] {
                (void)context.events.emit("download-progress", Json{{"productId", "p"}, {"percent", 50}});
                return Answer::success(nullptr);
            });
        });
        // "slow" cannot finish before "fast" has answered: if commands ran one
        // after the other, it would time out and answer first.
        dispatcher.add("slow", [this](const ArgReader&, CommandContext) -> std::expected<Task, std::string> {
            return Task([this] {
                bool fast_done = fast_finished_future.wait_for(10s) == std::future_status::ready;
                return Answer::success(fast_done ? "slow" : "slow, alone");
            });
        });
        dispatcher.add("fast", [this](const ArgReader&, CommandContext) -> std::expected<Task, std::string> {
            return Task([this] {
                std::thread([this] {
                    std::this_thread::sleep_for(100ms);  // let "fast" be written first
                    fast_finished.set_value();
                }).detach();
                return Answer::success("fast");
            });
        });
    }

    std::vector<Json> serve(const std::string& input) {
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_EQ(stdio::run_serve(dispatcher, state, in, out), 0);
        std::vector<Json> lines;
        std::istringstream produced(out.str());
        for (std::string line; std::getline(produced, line);) lines.push_back(json::parse_strict(line).value());
        return lines;
    }

    Answer call(std::string_view name, const Json& args) {
        NullSink sink;
        return dispatcher.call(name, args, CommandContext{state, sink});
    }

    struct NullSink : EventSink {
        std::expected<void, std::string> emit(std::string_view, const Json&) override { return {}; }
    };

    AppState state;
    Dispatcher dispatcher;
    int login_runs = 0;
    std::promise<void> fast_finished;
    std::shared_future<void> fast_finished_future = fast_finished.get_future().share();
};

TEST_F(TestCommands, RejectionsHaveTheShellsExactForms) {
    struct Case {
        const char* command;
        Json args;
        const char* text;
    };
    const Case cases[] = {
        {"nope", Json::object(), "Command nope not found"},
        {"Echo_id", Json::object(), "Command Echo_id not found"},
        {"echo_id", Json::object(),
         "invalid args `productId` for command `echo_id`: command echo_id missing required key "
         "productId"},
        {"echo_id", Json{{"productId", 5}},
         "invalid args `productId` for command `echo_id`: invalid type: integer `5`, expected a "
         "string"},
        {"echo_id", Json{{"productId", nullptr}},
         "invalid args `productId` for command `echo_id`: invalid type: null, expected a string"},
        {"login", Json::object(),
         "invalid args `request` for command `login`: command login missing required key request"},
        {"login", Json{{"request", {{"email", "a@b"}, {"remember_me", true}}}},
         "invalid args `request` for command `login`: missing member `rememberMe`"},
        {"login", Json{{"request", {{"email", "a@b"}, {"rememberMe", "yes"}}}},
         "invalid args `request` for command `login`: invalid type: string \"yes\", expected a "
         "boolean at member "
         "`rememberMe`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(c.text));
    }
    EXPECT_EQ(login_runs, 0) << "a rejected command must not start";
}

TEST_F(TestCommands, AcceptedArgumentsReachTheCommand) {
    auto answer = call("login", Json{{"request", {{"email", "a@b"}, {"rememberMe", false}, {"extra", 1}}}});
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value["email"], "a@b");
    auto record = call("fails", Json::object());
    ASSERT_FALSE(record.ok);
    EXPECT_EQ(
        json::to_text(record.value),
        R"({"code":"PRODUCT_NOT_INSTALLED","message":"Продукт не установлен.","details":"product is not installed"})");
}

// The caller of a call may end the process at once; nothing of the call may
// still be running then. What a task's thread does last, at its very end, is
// destroying its thread_local objects.
TEST_F(TestCommands, CallReturnsOnceTheCommandsThreadHasEnded) {
    static std::atomic<bool> thread_ended{false};
    struct AtThreadEnd {
        ~AtThreadEnd() {
            std::this_thread::sleep_for(200ms);
            thread_ended = true;
        }
    };
    dispatcher.add("lingers", [](const ArgReader&, CommandContext) -> std::expected<Task, std::string> {
        return Task([] {
            thread_local AtThreadEnd at_end;
            (void)at_end;
            return Answer::success(nullptr);
        });
    });
    ASSERT_TRUE(call("lingers", Json::object()).ok);
    EXPECT_TRUE(thread_ended) << "call returned while the command's thread was still ending";
}

TEST_F(TestCommands, ServeAnswersInCompletionOrder) {
    auto lines = serve(R"({"id":1,"command":"slow"})"
                       "\n"
                       R"({"id":"two","command":"fast","args":{}})"
                       "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::to_text(lines[0]), R"({"id":"two","ok":"fast"})");
    EXPECT_EQ(json::to_text(lines[1]), R"({"id":1,"ok":"slow"})");
}

TEST_F(TestCommands, ServeReportsBadLinesAndGoesOn) {
    auto lines = serve(
        "not json\n"
        "\n"
        "[1,2]\n"
        R"({"command":"echo_id"})"
        "\n"
        R"({"id":true,"command":"echo_id"})"
        "\n"
        R"({"id":1,"command":"echo_id","args":[]})"
        "\n"
        R"({"id":1,"id":2,"command":"echo_id"})"
        "\n"
        R"({"id":7,"command":"echo_id","args":{"productId":"x"}})"
        "\n"
        R"({"id":8,"command":"nope"})"
        "\n");
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(lines[i]["id"].is_null()) << lines[i];
        EXPECT_TRUE(lines[i]["error"].get<std::string>().starts_with("invalid request: ")) << lines[i];
    }
    EXPECT_EQ(lines[5]["error"], "invalid request: duplicate member `id`");
    // Answers come in completion order: a rejection can overtake a running command.
    std::set<std::string> answers{json::to_text(lines[6]), json::to_text(lines[7])};
    EXPECT_EQ(answers, (std::set<std::string>{R"({"id":7,"ok":{"productId":"x"}})",
                                              R"({"id":8,"error":"Command nope not found"})"}));
}

TEST_F(TestCommands, ServeWritesEventsAsLinesBeforeTheAnswer) {
    auto lines = serve(R"({"id":1,"command":"progress"})"
                       "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::to_text(lines[0]), R"({"event":"download-progress","payload":{"productId":"p","percent":50}})");
    EXPECT_EQ(json::to_text(lines[1]), R"({"id":1,"ok":null})");
}

TEST_F(TestCommands, InvokeExitCodes) {
    struct Case {
        const char* command;
        std::optional<std::string_view> args;
        int exit_code;
        const char* out;
    };
    const Case cases[] = {
        {"echo_id", R"({"productId":"x"})", 0, "{\"productId\":\"x\"}\n"},
        {"nope", std::nullopt, 1, "\"Command nope not found\"\n"},
        {"fails", std::nullopt, 1, nullptr},
        {"echo_id", "{", 2, ""},
        {"echo_id", "[]", 2, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(stdio::run_invoke(dispatcher, state, c.command, c.args, out, err), c.exit_code) << c.command;
        if (c.out) {
            EXPECT_EQ(out.str(), c.out);
        }
    }
    std::ostringstream out, err;
    EXPECT_EQ(stdio::run_invoke(dispatcher, state, "progress", std::nullopt, out, err), 0);
    EXPECT_EQ(out.str(), "null\n");
    EXPECT_EQ(err.str(), "{\"event\":\"download-progress\",\"payload\":{\"productId\":\"p\",\"percent\":50}}\n");
}

}  // namespace
}  // namespace morvane
