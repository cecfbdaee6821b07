/*
 * Removes an installed product and its registry rows on command. The registry supplies both the
 * installation's location and the list of files to delete, so it is read before anything is
 * touched. The removal then runs with exceptions turned into errors, and the rows are dropped once
 * it has succeeded.
 */
#include "commands/uninstall_commands.hpp"

#include <exception>
#include <vector>

#include "core/try.hpp"
#include "ipc/launch.hpp"
#include "ipc/runtime.hpp"
#include "packages/removal.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

// The job is the one place where the file system library may still throw
// (allocation); a throw counts as the job being lost.
std::expected<void, LauncherError> run_removal_job(const InstalledProduct& product,
                                                   const std::filesystem::path& apps_directory,
                                                   const std::vector<std::string>& relative_paths) {
    try {
        // Slug and version go along with the recorded path, as does the apps folder, because
        // products without a chosen directory are installed under it.
        return remove_installed_files(product.installation_path, apps_directory, product.slug, product.version,
                                      relative_paths);
    } catch (const std::exception& e) {
        return std::unexpected(LauncherError(LocalKind::InstallationTask, e.what()));
    }
}

}  // namespace

std::expected<void, LauncherError> uninstall_product(MorvaneLaunchState& morvane, const std::string& product_id) {
    auto registry = Registry::open();
    if (!registry) return std::unexpected(LauncherError(registry.error()));
    auto found = registry->find_installed(product_id);
    if (!found) return std::unexpected(LauncherError(found.error()));
    // The lookup has two levels: the outer one reports a database failure, the inner one a product
    // that has no row.
    if (!*found) return std::unexpected(LauncherError(LocalKind::NotInstalled));
    // Refers into found, which must stay alive and unchanged until the removal is over.
    const InstalledProduct& product = **found;

    // The check applies to Morvane products with a recorded launch path; for others the condition
    // is false and the removal goes ahead.
    if (is_morvane_product(product) && product.launch_path && is_product_running(morvane, *product.launch_path))
        return std::unexpected(LauncherError(LocalKind::MorvaneRunning));

    auto files = registry->list_installed_files(product_id);
    if (!files) return std::unexpected(LauncherError(files.error()));
    std::vector<std::string> relative_paths;
    relative_paths.reserve(files->size());
    // Only the recorded relative paths are handed on, in the order the registry gave them.
    for (const auto& file : *files) relative_paths.push_back(file.relative_path);

    auto data = platform::app_data_dir();
    if (!data) return std::unexpected(LauncherError(LocalKind::AppDirectory, data.error()));
    // The same apps folder that locate in package_commands.cpp uses as its base; the two must
    // agree.
    MORVANE_TRY(removed, run_removal_job(product, *data / "apps", relative_paths));

    // Rows go last: after a failed removal the product is still listed and
    // the command can be repeated.
    if (auto rows = registry->remove_installation(product_id); !rows) return std::unexpected(LauncherError(rows.error()));
    return {};
}

void register_uninstall_commands(Dispatcher& dispatcher) {
    dispatcher.add("uninstall_product", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(product_id, args.string("productId"));
        return Task([context, product_id = std::move(*product_id)] {
            auto removed = uninstall_product(context.state.morvane, product_id);
            if (!removed) return Answer::record(removed.error());
            Json result = Json::object();
            result["productId"] = product_id;
            return Answer::success(std::move(result));
        });
    });
}

}  // namespace morvane
