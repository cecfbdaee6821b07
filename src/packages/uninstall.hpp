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

// Removes the installation the product's row names under that folder's
// lock, starting over when the product moved to another folder while the
// lock was awaited. Its operation is recorded before the first file goes,
// so a removal that dies half-way is finished by the next start.
std::expected<void, UninstallFailure> uninstall_product(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const RunningCheck& is_running);

// Deletes what the record lists, then the product's rows, the operation's
// with them, as long as the row still names this installation; an
// installation recorded elsewhere meanwhile keeps its row, and the removal
// fails (InstallationTask). The caller holds the installation's lock.
std::expected<void, UninstallFailure> remove_recorded_installation(const Registry& registry,
                                                                   const platform::AppFolders& folders,
                                                                   const InstallationRecord& record,
                                                                   const std::string& operation_id);

}  // namespace morvane
