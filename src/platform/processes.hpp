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
    // On Windows a program whose own manifest asks for administrator rights
    // does not start from a launcher without them (ERROR_ELEVATION_REQUIRED).
    // When set, such a program is started through the system's elevation
    // prompt instead, as the shell starts it: with the arguments and the
    // working folder, but with no standard handles and no environment of
    // the launcher's making, so a start that sets variables is not made
    // that way. Linux has no such programs.
    bool elevate_if_required = false;
};

// A process the launcher started, held so that its id cannot be taken by
// another process while ending it may still be asked for. On Linux a thread
// of its own reaps it the moment it exits, so it is never left behind as a
// zombie, and until then the id stays its own. On Windows the process handle
// that every copy shares holds the id until the last copy goes.
class ChildProcess {
public:
    static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

    std::uint32_t id() const { return id_; }
    bool running() const;
    // Ends it with that exit code (kStopExitCode, kKillExitCode below);
    // nothing happens once it has exited. The error is the OS text.
    std::expected<void, std::string> terminate(std::uint32_t exit_code);
    // Waits for it to exit, without limit when none is given. Answers whether it exited.
    bool wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

    struct Shared;

private:
    ChildProcess(std::uint32_t id, std::shared_ptr<Shared> shared) : id_(id), shared_(std::move(shared)) {}
    std::uint32_t id_;
    std::shared_ptr<Shared> shared_;
};

// Whether a process of that id exists and has not ended: on Linux a zombie
// has; on Windows it is whether the process opens with the right to wait on
// it and is not yet signalled.
bool is_process_alive(std::uint32_t process_id);

// The file a process runs, as the system names it (on Windows the image's
// full name in Win32 form); nothing when it cannot be read (another user's
// process, or one that has gone).
std::optional<std::filesystem::path> process_executable(std::uint32_t process_id);

// The ids of all processes: in ascending order on Linux, in the order the
// system lists them (its process snapshot) on Windows, where that order picks
// which of two copies of a program is found first.
std::vector<std::uint32_t> list_process_ids();

// The canonical path of the file a live process runs, as both systems
// compare executables: resolved by the file system where it can be, as the
// system names it otherwise. Nothing once it has ended or when it cannot be
// read.
std::optional<std::filesystem::path> running_image(std::uint32_t process_id);

struct RunningImage {
    std::uint32_t process_id = 0;
    std::filesystem::path executable;  // canonical, as running_image gives it
};

// The first process, in list_process_ids' order, whose executable lies
// below the folder (given in canonical form), whichever program it is.
std::optional<RunningImage> find_process_running_from(const std::filesystem::path& folder);

// The exit codes a process is ended with. On Windows TerminateProcess ends it
// at once with that code, whichever it is. On Linux, where a process cannot
// be given an exit code, 0 asks it to end (SIGTERM, which it may handle to
// save its state) and any other ends it at once (SIGKILL).
inline constexpr std::uint32_t kStopExitCode = 0;
inline constexpr std::uint32_t kKillExitCode = 1;

// A hold on a process that need not be the launcher's child: once opened,
// ending it reaches that process and never a later one that reuses its id
// (a pidfd on Linux, a process handle on Windows).
class ProcessHandle {
public:
    static std::expected<ProcessHandle, std::string> open(std::uint32_t process_id);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) = delete;
    ~ProcessHandle();

    // Ends it with that exit code, as ChildProcess::terminate does.
    std::expected<void, std::string> terminate(std::uint32_t exit_code) const;
    // Answers whether it ended within the limit.
    bool wait(std::chrono::milliseconds limit) const;

private:
    ProcessHandle(std::uint32_t id, std::intptr_t handle) : id_(id), handle_(handle) {}
    std::uint32_t id_;
    // A pidfd on Linux (-1 on kernels without them, where signals go by id),
    // a process HANDLE on Windows; -1 once moved from.
    std::intptr_t handle_;
};

}  // namespace morvane::platform
