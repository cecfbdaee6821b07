// Named commands with JSON arguments. Arguments are decoded before a command
// starts; each accepted invocation then runs as its own task, so a slow
// command never delays another.
#pragma once

#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/command_error.hpp"
#include "core/json.hpp"

namespace morvane {

// How a command's failures reach the caller: as a CommandError record, or
// as the failure's text.
enum class FailureStyle { Record, Text };

// A success value, or the error value the caller receives.
struct Answer {
    bool ok = false;
    Json value;
    // The typed failure behind a failed answer, for front ends of our own:
    // they read it instead of reading the wire form back. A rejected request
    // has none.
    std::optional<LauncherError> error;

    static Answer success(Json value) { return {true, std::move(value), std::nullopt}; }
    static Answer failure(LauncherError error, FailureStyle style) {
        bool record = style == FailureStyle::Record || error.has_own_record();
        Json wire = record ? to_command_error(error).to_json() : Json(error.display());
        return {false, std::move(wire), std::move(error)};
    }
    // A failure that is nothing but its text.
    static Answer text(std::string text) { return {false, Json(std::move(text)), std::nullopt}; }
};

// Reads one command's declared arguments, with the rejection texts the
// interface expects.
class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

    template <class Decode>
    auto get(std::string_view key, Decode decode) const
        -> std::expected<typename decltype(decode(std::declval<const Json&>()))::value_type, std::string> {
        const Json* value = find(key);
        if (value == nullptr) return std::unexpected(rejection(key, missing_key(key)));
        auto decoded = decode(*value);
        if (!decoded) return std::unexpected(rejection(key, decoded.error()));
        return std::move(*decoded);
    }
    std::expected<std::string, std::string> string(std::string_view key) const { return get(key, json::as_string); }

private:
    const Json* find(std::string_view key) const;
    std::string missing_key(std::string_view key) const;
    std::string rejection(std::string_view key, const std::string& description) const;

    std::string_view command_;
    const Json& args_;
};

using Task = std::function<Answer()>;
// Decodes the arguments and binds them into the task to run, or answers the
// rejection text.
using Prepare = std::function<std::expected<Task, std::string>(const ArgReader&, CommandContext)>;

class Dispatcher {
public:
    void add(std::string name, Prepare prepare);

    // Answers through `done`, on the task's thread for a command that runs
    // and on the caller's thread for a rejection.
    void dispatch(std::string_view name, const Json& args, CommandContext context, std::function<void(Answer)> done);
    // Blocks until every started task has answered.
    void wait_idle();
    // Runs one command to its answer for a caller with nothing else in
    // flight, and returns once every task has finished with its resources
    // and the command's own thread has ended.
    Answer call(std::string_view name, const Json& args, CommandContext context);

private:
    // Answers a rejection through `done` at once; otherwise starts the task
    // on a thread of its own and hands that thread over.
    std::optional<std::thread> start(std::string_view name, const Json& args, CommandContext context,
                                     std::function<void(Answer)> done);

    std::map<std::string, Prepare, std::less<>> commands_;
    std::mutex running_mutex_;
    std::condition_variable running_changed_;
    std::size_t running_ = 0;
};

std::string unknown_command(std::string_view name);

}  // namespace morvane
