#include "commands/dispatcher.hpp"

#include <future>
#include <optional>
#include <thread>

#include "core/secrets.hpp"

namespace morvane {

std::string unknown_command(std::string_view name) { return "Command " + std::string(name) + " not found"; }

const Json* ArgReader::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::missing_key(std::string_view key) const {
    return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string ArgReader::rejection(std::string_view key, const std::string& description) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + description;
}

namespace {

// Modules turn library exceptions into values at their edge; this keeps a
// missed one from ending the whole process.
Answer run_guarded(const Task& task) {
    try {
        return task();
    } catch (const std::exception& e) {
        return Answer::text(std::string("command failed unexpectedly: ") + e.what());
    }
}

}  // namespace

void Dispatcher::add(std::string name, Prepare prepare) {
    commands_.insert_or_assign(std::move(name), std::move(prepare));
}

void Dispatcher::dispatch(std::string_view name, const Json& args, CommandContext context,
                          std::function<void(Answer)> done) {
    if (auto thread = start(name, args, context, std::move(done))) thread->detach();
}

std::optional<std::thread> Dispatcher::start(std::string_view name, const Json& args, CommandContext context,
                                             std::function<void(Answer)> done) {
    auto command = commands_.find(name);
    if (command == commands_.end()) {
        done(Answer::text(unknown_command(name)));
        return std::nullopt;
    }
    auto task = command->second(ArgReader(name, args), context);
    if (!task) {
        done(Answer::text(std::move(task.error())));
        return std::nullopt;
    }
    {
        std::lock_guard guard(running_mutex_);
        ++running_;
    }
    return std::thread([this, task = std::move(*task), done = std::move(done)]() mutable {
        {
            // What the command holds (clients, handles, files) is released
            // before the count drops: a host that exits after wait_idle must
            // not tear down libraries under a command still cleaning up.
            Task own_task = std::move(task);
            auto own_done = std::move(done);
            own_done(run_guarded(own_task));
        }
        // The thread may end after the host has exited.
        release_thread_crypto_state();
        // Notify under the lock: once wait_idle sees zero, this thread no
        // longer touches the dispatcher.
        std::lock_guard guard(running_mutex_);
        --running_;
        running_changed_.notify_all();
    });
}

void Dispatcher::wait_idle() {
    std::unique_lock guard(running_mutex_);
    running_changed_.wait(guard, [this] { return running_ == 0; });
}

Answer Dispatcher::call(std::string_view name, const Json& args, CommandContext context) {
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    auto thread = start(name, args, context, [&answered](Answer result) { answered.set_value(std::move(result)); });
    Answer result = answer.get();
    // The caller may end the process next, which cuts a thread still ending
    // short wherever it is; under Wine 10 such a thread can even take the
    // process's exit code with it (a failure exits 0). Joined, the call
    // leaves none behind.
    if (thread) thread->join();
    wait_idle();
    return result;
}

}  // namespace morvane
