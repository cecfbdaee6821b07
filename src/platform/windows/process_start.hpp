// How ChildProcess::spawn starts a program on Windows, in the parts that the
// tests reach one by one: the environment block, the job the launcher may run
// in, and the system's calls that start a program, which a test replaces.
#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/processes.hpp"
#include "platform/windows/text.hpp"

namespace morvane::platform::windows {

// ERROR_ELEVATION_REQUIRED, which MinGW-w64's headers do not define: the
// program's manifest asks for administrator rights the launcher lacks.
inline constexpr DWORD kElevationRequired = 740;

// The environment block CreateProcessW takes: the entries of `own` (a block
// as GetEnvironmentStringsW gives it: "name=value" entries, each ended by a
// zero, and one more zero after the last) with the overrides set on top,
// each replacing a variable of its name in any letter case.
std::expected<std::wstring, std::string> environment_block(
    const wchar_t* own, const std::vector<std::pair<std::string, std::string>>& overrides);

// The job the launcher runs in, as the system reports it: whether it runs in
// one, and the limit flags of its immediate job.
struct JobStanding {
    bool in_job = false;
    DWORD limit_flags = 0;
};
JobStanding current_job();

// The system's calls that start a program; the tests put their own in place.
struct Starters {
    decltype(&::CreateProcessW) create_process = &::CreateProcessW;
    decltype(&::ShellExecuteExW) shell_execute = &::ShellExecuteExW;
    JobStanding (*job)() = &current_job;
};

struct StartedProcess {
    Handle process;
    DWORD id = 0;
};

std::expected<StartedProcess, std::string> start_process(const SpawnOptions& options,
                                                         const Starters& starters = Starters{});

}  // namespace morvane::platform::windows
