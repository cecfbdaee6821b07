// Installations and removals as recorded operations. Each takes its
// target's lock for as long as it runs and records its intent before it
// first changes the target; a record whose lock nobody holds belongs to a run
// that died, and is finished or undone by the next launcher that starts.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure.hpp"
#include "packages/package_error.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane {

using OperationFailure = Failure<RegistryError, PackageError>;

// The inter-process lock of one target folder: a file in the data folder
// named after the target's path, held until the lock goes.
class TargetLock {
public:
    // Waits while another run holds it.
    static std::expected<TargetLock, PackageError> acquire(const Registry& registry,
                                                           const std::filesystem::path& target);
    // None while another run holds it.
    static std::expected<std::optional<TargetLock>, PackageError> try_acquire(const Registry& registry,
                                                                              const std::filesystem::path& target);

private:
    explicit TargetLock(platform::File file) : file_(std::move(file)) {}
    platform::File file_;
};

// A new operation's record, with a fresh id.
std::expected<InstallationOperation, PackageError> new_operation(std::string product_id, std::string_view operation,
                                                                 std::string_view state,
                                                                 const std::filesystem::path& target);

// Brings what the operation's run left to a whole end and deletes its
// record; the caller holds the target's lock. An installation not yet
// recorded is undone, anything further is finished.
std::expected<void, OperationFailure> settle_operation(const Registry& registry, const platform::AppFolders& folders,
                                                       const InstallationOperation& operation);

struct UnsettledOperation {
    InstallationOperation operation;
    OperationFailure failure;
};

// Settles the operations of dead runs, those of one product only when it is
// named; a target whose lock the caller already holds is settled without
// taking it again. What could not be settled is answered and stays recorded
// for the next attempt.
std::expected<std::vector<UnsettledOperation>, RegistryError> recover_operations(
    const Registry& registry, const platform::AppFolders& folders,
    const std::optional<std::string>& product_id = std::nullopt, const std::filesystem::path* held_target = nullptr);

// An installed product's record as read under the lock of the folder its
// row names, with that lock.
struct LockedInstallation {
    TargetLock lock;
    InstallationRecord record;
};

// Sees a product's row before its folder is locked, and may refuse it.
using BeforeLock = std::function<std::expected<void, PackageError>(const InstalledProduct&)>;

// Locks the folder the product's row names and reads the record again under
// the lock. A run that held the lock may have moved the product to another
// folder meanwhile: then the run starts over on the folder the row names
// now, a few times at most, and fails (InstallationTask) when the product
// keeps moving. No row: NotInstalled.
std::expected<LockedInstallation, OperationFailure> lock_installation(const Registry& registry,
                                                                      const std::string& product_id,
                                                                      const BeforeLock& before_lock = {});

// Takes the target for this run alone, after settling whatever a dead run
// left there; a dead run's leftovers that cannot be settled stop it.
std::expected<TargetLock, OperationFailure> take_target(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id,
                                                        const std::filesystem::path& target);

}  // namespace morvane
