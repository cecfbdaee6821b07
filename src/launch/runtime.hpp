// Whether Morvane runs, found by the path of its executable whoever started
// it, and stopping it. The process a launch remembered is only the first
// candidate.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/failure.hpp"
#include "launch/launch_error.hpp"
#include "launch/launch_state.hpp"
#include "registry/registry.hpp"

namespace morvane {

// Does that process still run and is its image that executable? Both paths
// are compared in canonical form, as the system compares names.
bool process_matches_executable(std::uint32_t process_id, const std::filesystem::path& executable);

// The first process running that executable in the order of
// platform::list_process_ids: the lowest id on Linux, the first in the
// system's list on Windows.
std::optional<std::uint32_t> find_process_by_executable(const std::filesystem::path& executable);

// Waits while a launch hands off; forgets a remembered process that no
// longer runs the executable.
bool is_product_running(MorvaneLaunchState& morvane, const std::filesystem::path& executable);

// Whether this installed product is Morvane and runs now; other products
// are started and forgotten, so they never count as running.
bool is_product_running(MorvaneLaunchState& morvane, const InstalledProduct& product);

using RuntimeFailure = Failure<RegistryError, LaunchError>;

struct ProductRuntime {
    std::string product_id;
    bool running = false;
};

// An unknown product does not run.
std::expected<ProductRuntime, RuntimeFailure> product_runtime(const Registry& registry, MorvaneLaunchState& morvane,
                                                              const std::string& product_id);

// How long a stop waits for Morvane to end after asking it to.
inline constexpr std::chrono::milliseconds kStopWait{5000};

std::expected<void, RuntimeFailure> stop_product(const Registry& registry, MorvaneLaunchState& morvane,
                                                 const std::string& product_id,
                                                 std::chrono::milliseconds wait = kStopWait);

}  // namespace morvane
