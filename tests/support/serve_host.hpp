// morvane-launcherctl serve with its folders below one root, for tests that
// keep several requests in flight, watch events as they come, or kill the
// process in the middle of a command.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/child.hpp"

namespace morvane::testing {

class ServeHost {
public:
    using Clock = std::chrono::steady_clock;

    // Data, cache and runtime folders below `root`; `extra` on top.
    explicit ServeHost(const std::filesystem::path& root, std::map<std::string, std::string> extra = {})
        : child_({LAUNCHERCTL_PATH, "serve"}, environment(root, std::move(extra))) {}

    pid_t pid() const { return child_.pid(); }

    int send(const std::string& command, const Json& args = Json::object()) {
        int id = next_id_++;
        child_.write_line(json::to_text(Json{{"id", id}, {"command", command}, {"args", args}}));
        return id;
    }

    // The answer to `id`, reading on until it came; nothing at time-out or
    // when the process ended first. Generous, since an install under the
    // sanitizers is slow.
    std::optional<Json> answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        auto deadline = Clock::now() + limit;
        while (!answers.contains(id)) {
            if (!read_one(deadline)) return std::nullopt;
        }
        return answers[id];
    }

    // The whole answer line; a failure of the test when none came.
    Json call(const std::string& command, const Json& args = Json::object()) {
        auto reply = answer(send(command, args));
        if (!reply) ADD_FAILURE() << command << ": no answer";
        return reply ? *reply : Json();
    }
    // The success value; a failure of the test when the command failed.
    Json ok(const std::string& command, const Json& args = Json::object()) {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply;
        return reply.contains("ok") ? reply["ok"] : Json();
    }

    // Reads until an event for which `wanted` holds; false at time-out or end.
    bool wait_event(const std::function<bool(const Json&)>& wanted,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto deadline = Clock::now() + limit;
        for (std::size_t seen = 0;; ++seen) {
            while (seen >= events.size()) {
                if (!read_one(deadline)) return false;
            }
            if (wanted(events[seen])) return true;
        }
    }

    // Reads what is there within the time, answers and events alike.
    void drain(std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (read_one(deadline)) {
        }
    }

    void kill_now() {
        ::kill(child_.pid(), SIGKILL);
        child_.wait_exit(std::chrono::seconds(10));
    }
    // Closes its input the way the window's end does; the exit status.
    std::optional<int> quit() {
        child_.close_input();
        return child_.wait_exit(std::chrono::seconds(60));
    }

    std::map<int, Json> answers;
    std::map<int, Clock::time_point> answered_at;
    std::vector<int> answer_order;
    std::vector<Json> events;
    std::string output;

private:
    static std::map<std::string, std::string> environment(const std::filesystem::path& root,
                                                          std::map<std::string, std::string> extra) {
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (root / "data").string()},
                                                  {"XDG_CACHE_HOME", (root / "cache").string()},
                                                  {"XDG_RUNTIME_DIR", (root / "run").string()}};
        for (auto& [name, value] : extra) env[name] = std::move(value);
        return env;
    }

    bool read_one(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        auto line = child_.read_line(left);
        if (!line) return false;
        output += *line + "\n";
        auto parsed = json::parse_strict(*line);
        if (!parsed) {
            ADD_FAILURE() << "not a JSON line: '" << *line << "'";
            return true;
        }
        if (parsed->contains("event")) {
            events.push_back(std::move(*parsed));
        } else if (parsed->contains("id") && (*parsed)["id"].is_number_integer()) {
            int id = (*parsed)["id"].get<int>();
            answered_at[id] = Clock::now();
            answer_order.push_back(id);
            answers[id] = std::move(*parsed);
        }
        return true;
    }

    Child child_;
    int next_id_ = 1;
};

}  // namespace morvane::testing
