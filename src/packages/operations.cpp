#include "packages/operations.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/try.hpp"
#include "core/uuid.hpp"
#include "packages/placement.hpp"
#include "packages/repair.hpp"
#include "packages/uninstall.hpp"
#include "platform/path_compare.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// One file per target, kept: removing a lock file while another run waits
// on it would let a third run lock a new file of the same name. It is named
// after the target's key, so that every spelling the system takes for the
// folder ("Mods" and "mods" on Windows) meets at one lock.
std::expected<platform::File, PackageError> open_lock_file(const Registry& registry, const fs::path& target) {
    fs::path folder = registry.database_path().parent_path() / "locks";
    MORVANE_TRY_VOID(file_step(platform::create_directories(folder)));
    const std::string text = platform::path_key(target);
    Sha256 digest;
    digest.update(text.data(), text.size());
    return file_step(platform::File::open_for_writing(folder / path_from_text(digest.finish_hex() + ".lock")));
}

// Starting over more often than this means that the product keeps moving;
// the player is told rather than kept waiting.
constexpr int kMostLockAttempts = 3;

std::expected<void, OperationFailure> settle_removal(const Registry& registry, const platform::AppFolders& folders,
                                                     const InstallationOperation& operation) {
    MORVANE_TRY(found, registry.find_installation(operation.product_id));
    // Gone already, or installed elsewhere since: nothing of this removal is left.
    if (!*found ||
        !platform::same_path(path_from_text((*found)->product.installation_path), path_from_text(operation.target))) {
        MORVANE_TRY_VOID(registry.end_operation(operation.id));
        return {};
    }
    MORVANE_TRY_VOID(remove_recorded_installation(registry, folders, **found, operation.id));
    return {};
}

}  // namespace

std::expected<TargetLock, PackageError> TargetLock::acquire(const Registry& registry, const fs::path& target) {
    MORVANE_TRY(file, open_lock_file(registry, target));
    MORVANE_TRY_VOID(file_step(file->lock_exclusive()));
    return TargetLock(std::move(*file));
}

std::expected<std::optional<TargetLock>, PackageError> TargetLock::try_acquire(const Registry& registry,
                                                                               const fs::path& target) {
    MORVANE_TRY(file, open_lock_file(registry, target));
    MORVANE_TRY(locked, file_step(file->try_lock_exclusive()));
    if (!*locked) return std::nullopt;
    return TargetLock(std::move(*file));
}

std::expected<InstallationOperation, PackageError> new_operation(std::string product_id, std::string_view operation,
                                                                 std::string_view state, const fs::path& target) {
    auto id = Uuid::random_v4();
    if (!id) return std::unexpected(PackageError::file_operation(id.error()));
    return InstallationOperation{id->to_string(), std::move(product_id), std::string(operation), std::string(state),
                                 path_text(target)};
}

std::expected<void, OperationFailure> settle_operation(const Registry& registry, const platform::AppFolders& folders,
                                                       const InstallationOperation& operation) {
    if (operation.operation == kUninstallOperation) return settle_removal(registry, folders, operation);
    if (operation.operation == kRepairOperation) return settle_repair(registry, operation);
    if (operation.operation != kInstallOperation)
        return std::unexpected(PackageError::file_operation("unknown operation " + operation.operation));
    MORVANE_TRY(placement, Placement::reopen(path_from_text(operation.target), operation.id));
    if (*placement) {
        MORVANE_TRY(settled, (*placement)->settle(operation.state));
    }
    MORVANE_TRY_VOID(registry.end_operation(operation.id));
    return {};
}

std::expected<std::vector<UnsettledOperation>, RegistryError> recover_operations(
    const Registry& registry, const platform::AppFolders& folders, const std::optional<std::string>& product_id,
    const fs::path* held_target) {
    MORVANE_TRY(operations, registry.list_operations());
    std::vector<UnsettledOperation> unsettled;
    for (const auto& operation : *operations) {
        if (product_id && operation.product_id != *product_id) continue;
        const fs::path target = path_from_text(operation.target);
        std::optional<TargetLock> lock;
        if (held_target == nullptr || !platform::same_path(*held_target, target)) {
            auto taken = TargetLock::try_acquire(registry, target);
            if (!taken) {
                unsettled.push_back({operation, taken.error()});
                continue;
            }
            // Held: its run is alive and will end the operation itself.
            if (!*taken) continue;
            lock = std::move(*taken);
        }
        if (auto settled = settle_operation(registry, folders, operation); !settled)
            unsettled.push_back({operation, settled.error()});
    }
    return unsettled;
}

std::expected<LockedInstallation, OperationFailure> lock_installation(const Registry& registry,
                                                                      const std::string& product_id,
                                                                      const BeforeLock& before_lock) {
    for (int attempt = 0; attempt < kMostLockAttempts; ++attempt) {
        MORVANE_TRY(found, registry.find_installed(product_id));
        if (!*found) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
        if (before_lock) {
            MORVANE_TRY_VOID(before_lock(**found));
        }
        const fs::path target = path_from_text((*found)->installation_path);
        MORVANE_TRY(lock, TargetLock::acquire(registry, target));
        MORVANE_TRY(current, registry.find_installation(product_id));
        if (!*current) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
        // Both as the installer recorded them: canonical.
        if (platform::same_path(path_from_text((*current)->product.installation_path), target))
            return LockedInstallation{std::move(*lock), std::move(**current)};
    }
    return std::unexpected(PackageError::with(PackageError::Kind::InstallationTask,
                                              "the product kept moving to other folders; try again"));
}

std::expected<TargetLock, OperationFailure> take_target(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const fs::path& target) {
    MORVANE_TRY(lock, TargetLock::acquire(registry, target));
    MORVANE_TRY(unsettled, recover_operations(registry, folders, product_id, &target));
    for (const auto& left : *unsettled) {
        if (platform::same_path(path_from_text(left.operation.target), target)) return std::unexpected(left.failure);
    }
    return std::move(*lock);
}

}  // namespace morvane
