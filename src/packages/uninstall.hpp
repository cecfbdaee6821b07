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

std::expected<void, UninstallFailure> uninstall_product(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const RunningCheck& is_running);

}  // namespace morvane
