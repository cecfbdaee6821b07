#include "host/cli/progress.hpp"

#include <array>
#include <cstdio>

namespace morvane::cli {
namespace {

std::uint64_t u64_member(const Json& payload, const char* key) {
    auto found = payload.find(key);
    return found != payload.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string render_bar(std::uint64_t downloaded, std::uint64_t total, unsigned percent,
                       std::optional<double> bytes_per_second, int bar_width) {
    if (percent > 100) percent = 100;
    int filled = static_cast<int>(percent) * bar_width / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(bar_width - filled, '-') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3u%%", percent);
    line += number;
    line += "  " + format_bytes(downloaded) + " / " + format_bytes(total);
    if (bytes_per_second) line += "  " + format_bytes(static_cast<std::uint64_t>(*bytes_per_second)) + "/s";
    return line;
}

void InstallProgress::on_event(std::string_view event, const Json& payload, Clock::time_point now) {
    if (!payload.is_object()) return;
    std::lock_guard guard(mutex_);
    if (event == "download-progress") {
        on_bytes(payload, "downloadedBytes", "downloaded", now);
    } else if (event == "verification-progress") {
        on_bytes(payload, "verifiedBytes", "verified", now);
    } else if (event == "installation-progress") {
        auto phase = payload.find("phase");
        if (phase != payload.end() && phase->is_string()) on_phase(phase->get<std::string>());
    }
}

void InstallProgress::on_bytes(const Json& payload, const char* done_key, std::string_view verb,
                               Clock::time_point now) {
    std::uint64_t downloaded = u64_member(payload, done_key);
    std::uint64_t total = u64_member(payload, "totalBytes");
    auto percent = static_cast<unsigned>(u64_member(payload, "percent"));
    // Another product, or another step of the same one: a bar of its own.
    std::string product = payload.value("productId", std::string());
    if (product != product_ || verb != verb_) {
        if (bar_open_) out_ << "\n";
        bar_open_ = false;
        started_.reset();
        last_drawn_.reset();
        last_step_ = -1;
        product_ = std::move(product);
        verb_ = verb;
    }
    if (!started_) started_ = now;
    last_total_ = total;
    last_percent_ = percent;
    std::optional<double> rate;
    double elapsed = std::chrono::duration<double>(now - *started_).count();
    // Before a quarter of a second the first chunk alone would set the rate.
    if (elapsed >= 0.25) rate = static_cast<double>(downloaded) / elapsed;

    if (terminal_) {
        // A redraw per network chunk would flood a slow terminal.
        bool complete = total != 0 && downloaded >= total;
        if (!complete && last_drawn_ && now - *last_drawn_ < std::chrono::milliseconds(100)) return;
        last_drawn_ = now;
        out_ << "\r" << render_bar(downloaded, total, percent, rate) << "\033[K" << std::flush;
        bar_open_ = true;
        return;
    }
    int step = static_cast<int>(percent / 10);
    if (step == last_step_) return;
    last_step_ = step;
    out_ << verb << " " << percent << "% (" << format_bytes(downloaded) << " of " << format_bytes(total);
    if (rate) out_ << ", " << format_bytes(static_cast<std::uint64_t>(*rate)) << "/s";
    out_ << ")\n" << std::flush;
}

void InstallProgress::on_phase(const std::string& phase) {
    if (bar_open_) {
        out_ << "\n";
        bar_open_ = false;
    }
    // The command's own answer says that it completed.
    if (phase == "completed") return;
    out_ << phase << "...\n" << std::flush;
}

void InstallProgress::finish() {
    std::lock_guard guard(mutex_);
    if (bar_open_) out_ << "\n" << std::flush;
    bar_open_ = false;
}

}  // namespace morvane::cli
