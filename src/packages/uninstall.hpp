// Removing an installed product: its files, then its registry rows, so a
// removal that fails half-way leaves the product listed and can be repeated.
#pragma once

#include <expected>
#include <string>

#include "core/failure.hpp"
#include "packages/package_error.hpp"
#include "packages/running_check.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane {

using UninstallFailure = Failure<RegistryError, PackageError>;

// The target's lock is held while it runs, and its operation is recorded
// before the first file goes, so a removal that dies half-way is finished
// by the next start.
std::expected<void, UninstallFailure> uninstall_product(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const RunningCheck& is_running);

// Deletes what the product's record lists, then the record, the operation's
// with it; the caller holds the installation's lock.
std::expected<void, UninstallFailure> remove_recorded_installation(const Registry& registry,
                                                                   const platform::AppFolders& folders,
                                                                   const InstalledProduct& product,
                                                                   const std::string& operation_id);

}  // namespace morvane
