// Starting, inspecting and ending processes. Errors are the operating
// system's own texts ("No such file or directory (os error 2)").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::platform {

// The running program's own executable.
std::expected<std::filesystem::path, std::string> own_executable_path();

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program name
    std::filesystem::path working_directory;
    // Set on top of the launcher's own environment, replacing a variable of the
    // same name in any letter case.
    std::vector<std::pair<std::string, std::string>> environment;
};

// A process the launcher started. A thread of its own reaps it the moment it
// exits, so it is never left behind as a zombie; until then its id cannot be
// taken by another process, which keeps signals from going astray.
class ChildProcess {
public:
    static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

    std::uint32_t id() const { return id_; }
    bool running() const;
    // Ends it as TerminateProcess would with that exit code; nothing happens
    // once it has exited. The error is the OS text.
    std::expected<void, std::string> terminate(std::uint32_t exit_code);
    // Waits for it to exit, without limit when none is given. Answers whether it exited.
    bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    struct Shared;

private:
    ChildProcess(std::uint32_t id, std::shared_ptr<Shared> shared) : id_(id), shared_(std::move(shared)) {}
    std::uint32_t id_;
    std::shared_ptr<Shared> shared_;
};

// Whether a process of that id exists and has not ended (a zombie has).
bool is_process_alive(std::uint32_t process_id);

// The file a process runs, as the kernel names it; nothing when it cannot be
// read (another user's process, or one that has gone).
std::optional<std::filesystem::path> process_executable(std::uint32_t process_id);

// The ids of all processes, in ascending order.
std::vector<std::uint32_t> list_process_ids();

// Exit code 0 asks a program to end (on Linux SIGTERM, which it may handle
// to save its state); any other ends it at once (SIGKILL).
inline constexpr std::uint32_t kStopExitCode = 0;
inline constexpr std::uint32_t kKillExitCode = 1;

// A hold on a process that need not be the launcher's child: once opened,
// signals reach that process and never a later one that reuses its id.
class ProcessHandle {
public:
    static std::expected<ProcessHandle, std::string> open(std::uint32_t process_id);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) = delete;
    ~ProcessHandle();

    // Ends it as TerminateProcess would with that exit code.
    std::expected<void, std::string> terminate(std::uint32_t exit_code) const;
    // Answers whether it ended within the limit.
    bool wait(std::chrono::milliseconds limit) const;

private:
    ProcessHandle(std::uint32_t id, int fd) : id_(id), fd_(fd) {}
    std::uint32_t id_;
    int fd_;
};

}  // namespace morvane::platform
