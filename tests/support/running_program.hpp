// Programs of the test's own that run from files the test places, until
// they are ended: copies of the scripted peer on Linux, of the process probe
// on Windows. Both systems tell a running program by the file it runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace morvane::testing {

// A program's file name on this system: "tool.exe" on Windows.
inline std::string program_name(const std::string& stem) {
#ifdef _WIN32
    return stem + ".exe";
#else
    return stem;
#endif
}

// The program the copies are made of.
inline std::filesystem::path helper_program() {
#ifdef _WIN32
    return platform::own_executable_path().value().parent_path() / PROCESS_PROBE;
#else
    return HANDOFF_PEER_PATH;
#endif
}

// Its bytes, for a package that carries it.
inline std::string helper_bytes() {
    std::ifstream in(helper_program(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void place_helper(const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(helper_program(), to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

// Polls until the condition holds; generous, since a loaded machine is slow.
template <class Condition>
bool soon(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A started program, ended when it goes.
class RunningProgram {
public:
    // Runs the placed program from its own folder, as a launch does, until
    // it is ended; answers once the system names it by that file.
    static std::optional<RunningProgram> start(const std::filesystem::path& program) {
        auto started = spawn(program, program.parent_path(), {{"PROBE_MODE", "sleep"}});
        if (!started) return std::nullopt;
        const auto expected = platform::canonical(program);
        if (!expected || !soon([&] {
                auto image = platform::process_executable(started->id());
                return image && platform::same_path(platform::canonical(*image).value_or(*image), *expected);
            }))
            return std::nullopt;
        return started;
    }

#ifdef _WIN32
    // Runs the probe from where it was placed, from the folder `working`, to
    // hold `file` the probe's way ("hold" or "image"); answers once it does.
    static std::optional<RunningProgram> holding(const std::filesystem::path& program,
                                                 const std::filesystem::path& working,
                                                 const std::filesystem::path& file, const std::string& mode) {
        const auto ready = working / ("ready-" + mode);
        std::filesystem::remove(ready);
        auto started =
            spawn(program, working,
                  {{"PROBE_MODE", mode}, {"PROBE_FILE", path_text(file)}, {"PROBE_OUTPUT", path_text(ready)}});
        if (!started || !soon([&] { return std::filesystem::exists(ready) || !started->child_->running(); }) ||
            !started->child_->running())
            return std::nullopt;
        return started;
    }
#endif

    RunningProgram(RunningProgram&& other) noexcept : child_(std::exchange(other.child_, std::nullopt)) {}
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram() { end(); }

    std::uint32_t id() const { return child_->id(); }
    // Ends it at once and waits until it has.
    void end() {
        if (!child_) return;
        (void)child_->terminate(platform::kKillExitCode);
        child_->wait(std::chrono::seconds(20));
        child_.reset();
    }

private:
    explicit RunningProgram(platform::ChildProcess child) : child_(std::move(child)) {}

    static std::optional<RunningProgram> spawn(const std::filesystem::path& program,
                                               const std::filesystem::path& working,
                                               std::vector<std::pair<std::string, std::string>> environment) {
        auto child = platform::ChildProcess::spawn({program, {}, working, std::move(environment)});
        if (!child) return std::nullopt;
        return RunningProgram(std::move(*child));
    }

    std::optional<platform::ChildProcess> child_;
};

}  // namespace morvane::testing
