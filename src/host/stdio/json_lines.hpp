// The windowless host: the same dispatcher and state as the window, driven
// by JSON lines on standard input or by one command from the command line.
#pragma once

#include <iosfwd>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace morvane::stdio {

// One JSON object per line, flushed at once, whole lines only.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const Json& object);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

class LineEventSink final : public EventSink {
public:
    explicit LineEventSink(LineWriter& writer) : writer_(writer) {}
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;

private:
    LineWriter& writer_;
};

// Answers every request line until end of input, then waits for the running
// requests and returns the exit code (0).
int run_serve(Dispatcher& dispatcher, AppState& state, std::istream& in, std::ostream& out);

// Runs one command: the answer or error value goes to `out`, events to
// `err`. Exit code 0 for success, 1 for an error value, 2 for bad arguments.
int run_invoke(Dispatcher& dispatcher, AppState& state, std::string_view command,
               std::optional<std::string_view> args_text, std::ostream& out, std::ostream& err);

}  // namespace morvane::stdio
