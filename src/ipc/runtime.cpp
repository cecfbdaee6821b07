#include "ipc/runtime.hpp"

#include <signal.h>

#include "ipc/launch.hpp"
#include "platform/processes.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// A path that cannot be resolved is compared as it is written.
fs::path canonical_or_given(const fs::path& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

bool runs_canonical(std::uint32_t process_id, const fs::path& canonical_executable) {
    if (!platform::is_process_alive(process_id)) return false;
    auto image = platform::process_executable(process_id);
    if (!image) return false;
    return canonical_or_given(*image).native() == canonical_executable.native();
}

std::expected<std::optional<InstalledProduct>, LauncherError> find_product(const std::string& product_id) {
    auto registry = Registry::open();
    if (!registry) return std::unexpected(LauncherError(registry.error()));
    auto found = registry->find_installed(product_id);
    if (!found) return std::unexpected(LauncherError(found.error()));
    return std::move(*found);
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
        auto guard = morvane.lock();
        auto& tracked = guard.tracked();
        if (tracked && process_matches_executable(tracked->process_id, executable)) return true;
        tracked.reset();
    }
    return find_process_by_executable(executable).has_value();
}

Json ProductRuntime::to_json() const {
    Json record = Json::object();
    record["productId"] = product_id;
    record["running"] = running;
    return record;
}

std::expected<ProductRuntime, LauncherError> product_runtime(MorvaneLaunchState& morvane, const std::string& product_id) {
    auto found = find_product(product_id);
    if (!found) return std::unexpected(found.error());
    ProductRuntime runtime{product_id, false};
    if (*found && is_morvane_product(**found) && (*found)->launch_path)
        runtime.running = is_product_running(morvane, *(*found)->launch_path);
    return runtime;
}

std::expected<void, LauncherError> stop_product(MorvaneLaunchState& morvane, const std::string& product_id,
                                                std::chrono::milliseconds wait) {
    auto found = find_product(product_id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(LauncherError(LocalKind::NotInstalled));
    const InstalledProduct& product = **found;
    if (!is_morvane_product(product) || !product.launch_path)
        return std::unexpected(LauncherError(LocalKind::ExecutableUnavailable));
    const fs::path executable = *product.launch_path;

    // The search runs under the lock, so no launch can start between
    // choosing the target and forgetting the remembered process.
    std::optional<std::uint32_t> target;
    {
        auto guard = morvane.lock();
        auto& tracked = guard.tracked();
        if (tracked && process_matches_executable(tracked->process_id, executable)) {
            target = tracked->process_id;
        } else {
            target = find_process_by_executable(executable);
        }
        tracked.reset();
    }
    if (!target) return {};

    auto handle = platform::ProcessHandle::open(*target);
    if (!handle) {
        if (platform::is_process_alive(*target))
            return std::unexpected(LaunchError::with(LaunchError::Kind::StopFailed, handle.error()));
        return {};
    }
    // The id may have gone to another program since the search; the handle
    // pins whichever process holds it now, so check that one.
    if (!process_matches_executable(*target, executable)) return {};
    if (auto sent = handle->signal(SIGTERM); !sent)
        return std::unexpected(LaunchError::with(LaunchError::Kind::StopFailed, sent.error()));
    // Whether it ended in time is not reported.
    (void)handle->wait(wait);
    return {};
}

}  // namespace morvane
