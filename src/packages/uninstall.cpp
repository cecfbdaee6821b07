#include "packages/uninstall.hpp"

#include <exception>
#include <vector>

#include "core/paths.hpp"
#include "core/try.hpp"
#include "packages/operations.hpp"
#include "packages/removal.hpp"

namespace morvane {
namespace {

// The job is the one place where the file system library may still throw
// (allocation); a throw counts as the job being lost.
std::expected<void, PackageError> run_removal_job(const InstalledProduct& product,
                                                  const std::filesystem::path& apps_directory,
                                                  const std::vector<std::string>& relative_paths) {
    try {
        return remove_installed_files(path_from_text(product.installation_path), apps_directory, product.slug,
                                      product.version, relative_paths);
    } catch (const std::exception& e) {
        return std::unexpected(PackageError::with(PackageError::Kind::InstallationTask, e.what()));
    }
}

}  // namespace

std::expected<void, UninstallFailure> remove_recorded_installation(const Registry& registry,
                                                                   const platform::AppFolders& folders,
                                                                   const InstalledProduct& product,
                                                                   const std::string& operation_id) {
    MORVANE_TRY(files, registry.list_installed_files(product.product_id));
    std::vector<std::string> relative_paths;
    relative_paths.reserve(files->size());
    for (const auto& file : *files) relative_paths.push_back(file.relative_path);

    auto apps = folders.apps();
    if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
    MORVANE_TRY(removed, run_removal_job(product, *apps, relative_paths));
    MORVANE_TRY(rows, registry.remove_installation(product.product_id, operation_id));
    return {};
}

std::expected<void, UninstallFailure> uninstall_product(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const RunningCheck& is_running) {
    MORVANE_TRY(found, registry.find_installed(product_id));
    if (!*found) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    if (is_running(**found)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));

    MORVANE_TRY(lock, TargetLock::acquire(registry, path_from_text((*found)->installation_path)));
    // Read again under the lock: a run that held it may have changed it.
    MORVANE_TRY(current, registry.find_installed(product_id));
    if (!*current) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    const InstalledProduct& product = **current;
    MORVANE_TRY(operation, new_operation(product_id, kUninstallOperation, kStateRemoving,
                                         path_from_text(product.installation_path)));
    MORVANE_TRY(begun, registry.begin_operation(*operation));
    auto removed = remove_recorded_installation(registry, folders, product, operation->id);
    // A removal that failed is the player's to repeat: what it deleted stays
    // deleted, and the product stays listed until a removal goes through.
    if (!removed) (void)registry.end_operation(operation->id);
    return removed;
}

}  // namespace morvane
