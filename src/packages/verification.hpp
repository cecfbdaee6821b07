// Checking an installation against what the registry recorded of it: every
// recorded file is hashed again, and in the launcher's own version folder
// anything present but not recorded is listed too. Nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "packages/operations.hpp"
#include "packages/package_error.hpp"
#include "registry/registry.hpp"

namespace morvane {

// Relative paths written with "/", each list in path order.
struct VerificationReport {
    std::string product_id;
    std::string version;
    std::vector<std::string> missing;
    std::vector<std::string> changed;     // another size or SHA-256, or no longer a plain file
    std::vector<std::string> unreadable;  // there, but could not be read to the end
    std::vector<std::string> extra;       // managed folders only: present, not recorded

    bool ok() const { return missing.empty() && changed.empty() && unreadable.empty() && extra.empty(); }
};

// The observer hears Check steps: how many of the recorded bytes have been
// hashed. Files are read on a few threads at once with large buffers, since a big
// installation is mostly many small files. A stored path that is not safe
// stops the check (UnsafeMetadataPath), as a folder on the way to the
// installation that became a link does.
std::expected<VerificationReport, PackageError> verify_installation(const InstalledProduct& product,
                                                                    const std::vector<InstalledFile>& files,
                                                                    const std::filesystem::path& apps_directory,
                                                                    ProgressObserver& observer);

// The installed product's check, under the lock of the folder its row names
// (lock_installation), so that an installation or repair under way is
// waited for rather than seen half-done, and a product that moved
// meanwhile is checked where it is now.
std::expected<VerificationReport, OperationFailure> verify_product(const Registry& registry,
                                                                   const std::filesystem::path& apps_directory,
                                                                   const std::string& product_id,
                                                                   ProgressObserver& observer);

}  // namespace morvane
