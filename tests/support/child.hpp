// A child process for one test, with its standard input and output on pipes.
// It is let go gently: its input closed first, then SIGTERM, then SIGKILL,
// and reaped when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_process.hpp"

namespace morvane::testing {

class Child {
public:
    // `env` entries are added to (or replace those of) this process's environment.
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
        auto started = TestProcess::start({argv, env, true, true, std::nullopt});
        if (started) process_.emplace(std::move(*started));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!process_) return;
        close_input();
        constexpr std::chrono::seconds kGrace(5);
        if (!process_->wait(kGrace) && !process_->terminate(SIGTERM, kGrace)) process_->terminate(SIGKILL, kGrace);
    }

    bool started() const { return process_.has_value(); }
    pid_t pid() const { return process_ ? static_cast<pid_t>(process_->pid()) : -1; }

    void write_line(const std::string& line) {
        if (process_) process_->write(line + "\n");
    }
    void close_input() {
        if (process_) process_->close_stdin();
    }
    // The next line without its newline; nothing at end of output or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        return process_ ? process_->read_line(timeout) : std::nullopt;
    }
    // The exit status once the process ended within the time, reaped.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        return process_ ? process_->wait(timeout) : std::nullopt;
    }

private:
    std::optional<TestProcess> process_;
};

}  // namespace morvane::testing
