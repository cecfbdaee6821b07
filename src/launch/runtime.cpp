#include "launch/runtime.hpp"

#include "core/paths.hpp"
#include "core/try.hpp"
#include "launch/launch.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A path that cannot be resolved is compared as it is written.
fs::path canonical_or_given(const fs::path& path) { return platform::canonical(path).value_or(path); }

bool runs_canonical(std::uint32_t process_id, const fs::path& canonical_executable) {
    auto image = platform::running_image(process_id);
    return image && platform::same_path(*image, canonical_executable);
}

}  // namespace

bool process_matches_executable(std::uint32_t process_id, const fs::path& executable) {
    return runs_canonical(process_id, canonical_or_given(executable));
}

std::optional<std::uint32_t> find_process_by_executable(const fs::path& executable) {
    auto target = canonical_or_given(executable);
    for (auto process_id : platform::list_process_ids()) {
        if (runs_canonical(process_id, target)) return process_id;
    }
    return std::nullopt;
}

bool is_product_running(MorvaneLaunchState& morvane, const fs::path& executable) {
    {
        // The lock is let go before the search below, which uses nothing of the remembered state.
        auto guard = morvane.lock();
        auto& tracked = guard.tracked();
        if (tracked && tracked->alive() && process_matches_executable(tracked->process_id, executable)) return true;
        tracked.reset();
    }
    return find_process_by_executable(executable).has_value();
}

bool is_product_running(MorvaneLaunchState& morvane, const InstalledProduct& product) {
    return is_morvane_product(product) && product.launch_path &&
           is_product_running(morvane, path_from_text(*product.launch_path));
}

std::expected<ProductRuntime, RuntimeFailure> product_runtime(const Registry& registry, MorvaneLaunchState& morvane,
                                                              const std::string& product_id) {
    MORVANE_TRY(found, registry.find_installed(product_id));
    return ProductRuntime{product_id, *found && is_product_running(morvane, **found)};
}

std::expected<void, RuntimeFailure> stop_product(const Registry& registry, MorvaneLaunchState& morvane,
                                                 const std::string& product_id, std::chrono::milliseconds wait) {
    MORVANE_TRY(found, registry.find_installed(product_id));
    if (!*found) return std::unexpected(LaunchError::with(LaunchError::Kind::NotInstalled));
    const InstalledProduct& product = **found;
    if (!is_morvane_product(product) || !product.launch_path)
        return std::unexpected(LaunchError::with(LaunchError::Kind::ExecutableUnavailable));
    const fs::path executable = path_from_text(*product.launch_path);

    // The search runs under the lock, so no launch can start between
    // choosing the target and forgetting the remembered process.
    std::optional<std::uint32_t> target;
    {
        auto guard = morvane.lock();
        auto& tracked = guard.tracked();
        if (tracked && tracked->alive() && process_matches_executable(tracked->process_id, executable)) {
            target = tracked->process_id;
        } else {
            target = find_process_by_executable(executable);
        }
        // Forgotten before the stop is tried, so after a stop that fails the next call has to find
        // the process by its path.
        tracked.reset();
    }
    // Nothing running counts as stopped.
    if (!target) return {};

    auto handle = platform::ProcessHandle::open(*target);
    if (!handle) {
        // Opening can fail because the process has just ended, which is what the caller wanted;
        // only one still alive makes it a failure.
        if (platform::is_process_alive(*target))
            return std::unexpected(LaunchError::with(LaunchError::Kind::StopFailed, handle.error()));
        return {};
    }
    // The id may have gone to another program since the search; the handle
    // pins whichever process holds it now, so check that one.
    if (!process_matches_executable(*target, executable)) return {};
    // Goes through the handle and not the id, so it reaches the process that was just checked.
    if (auto sent = handle->terminate(platform::kStopExitCode); !sent)
        return std::unexpected(LaunchError::with(LaunchError::Kind::StopFailed, sent.error()));
    // Whether it ended in time is not reported.
    (void)handle->wait(wait);
    return {};
}

}  // namespace morvane
