// Shows an installation's or a check's progress from the backend's events: a bar that
// redraws itself on a terminal, whole lines at a few steps otherwise (logs,
// pipes), so a script's output stays readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "core/json.hpp"

namespace morvane::cli {

// "0 B", "512 B", "1.5 KiB", "12.0 MiB", "1.2 GiB".
std::string format_bytes(std::uint64_t bytes);

// One frame of the bar: "[#####-----]  50%  1.0 MiB / 2.0 MiB  512.0 KiB/s".
// Without a rate (too early to tell) the last part is left out.
std::string render_bar(std::uint64_t downloaded, std::uint64_t total, unsigned percent,
                       std::optional<double> bytes_per_second, int bar_width = 30);

class InstallProgress final : public EventSink {
public:
    using Clock = std::chrono::steady_clock;

    InstallProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    // Takes "download-progress", "verification-progress" and
    // "installation-progress" payloads; events may arrive from the command's
    // own threads.
    void on_event(std::string_view event, const Json& payload, Clock::time_point now = Clock::now());
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
        on_event(event, payload);
        return {};
    }
    // Ends a bar that is still on its line, before anything else is printed.
    void finish();

private:
    // A byte count towards a total: a transfer's or a check's.
    void on_bytes(const Json& payload, const char* done_key, std::string_view verb, Clock::time_point now);
    void on_phase(const std::string& phase);

    std::mutex mutex_;
    std::ostream& out_;
    bool terminal_;
    bool bar_open_ = false;
    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> last_drawn_;
    std::uint64_t last_total_ = 0;
    int last_step_ = -1;  // the last tenth reported as a plain line
    unsigned last_percent_ = 0;
    std::string product_;
    std::string_view verb_;
};

}  // namespace morvane::cli
