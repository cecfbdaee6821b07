#include "packages/uninstall.hpp"

#include <exception>
#include <vector>

#include "core/paths.hpp"
#include "core/try.hpp"
#include "packages/in_use.hpp"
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

std::vector<std::string> relative_paths_of(const InstallationRecord& record) {
    std::vector<std::string> relative_paths;
    relative_paths.reserve(record.files.size());
    for (const auto& file : record.files) relative_paths.push_back(file.relative_path);
    return relative_paths;
}

}  // namespace

std::expected<void, UninstallFailure> remove_recorded_installation(const Registry& registry,
                                                                   const platform::AppFolders& folders,
                                                                   const InstallationRecord& record,
                                                                   const std::string& operation_id) {
    const std::vector<std::string> relative_paths = relative_paths_of(record);
    auto apps = folders.apps();
    if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
    MORVANE_TRY_VOID(run_removal_job(record.product, *apps, relative_paths));
    MORVANE_TRY(rows, registry.remove_installation(record.product, operation_id));
    // An installation elsewhere recorded itself while this one went: its row
    // is not this removal's to delete.
    if (!*rows)
        return std::unexpected(
            PackageError::with(PackageError::Kind::InstallationTask,
                               "the product was installed again meanwhile; that installation stays"));
    return {};
}

std::expected<void, UninstallFailure> uninstall_product(const Registry& registry, const platform::AppFolders& folders,
                                                        const std::string& product_id, const RunningCheck& is_running) {
    auto idle = [&](const InstalledProduct& product) -> std::expected<void, PackageError> {
        if (is_running(product)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));
        return {};
    };
    MORVANE_TRY(locked, lock_installation(registry, product_id, idle));
    const InstallationRecord& record = locked->record;
    // Looked at before the first file goes: Windows would stop the removal
    // at the first file in use, half-way through the product.
    MORVANE_TRY_VOID(refuse_if_in_use(record.product.slug, path_from_text(record.product.installation_path),
                                      relative_paths_of(record)));
    MORVANE_TRY(operation, new_operation(product_id, kUninstallOperation, kStateRemoving,
                                         path_from_text(record.product.installation_path)));
    MORVANE_TRY_VOID(registry.begin_operation(*operation));
    auto removed = remove_recorded_installation(registry, folders, record, operation->id);
    // A removal that failed is the player's to repeat: what it deleted stays
    // deleted, and the product stays listed until a removal goes through.
    if (!removed) (void)registry.end_operation(operation->id);
    return removed;
}

}  // namespace morvane
