#include "packages/install.hpp"

#include <ctime>
#include <type_traits>

#include "core/local_time.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "downloads/cache.hpp"
#include "packages/extraction.hpp"
#include "packages/in_use.hpp"
#include "packages/installed_tree.hpp"
#include "packages/manifest_checks.hpp"
#include "packages/operations.hpp"
#include "packages/player_files.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// The base exists by the time locate returns, since safe_install_path has to resolve it. The
// folders of relative may still be missing.
struct InstallLocation {
    fs::path base;
    fs::path relative;
};

std::expected<InstallLocation, PackageError> locate(const platform::AppFolders& folders, const InstallRequest& request,
                                                    const PackageManifest& manifest) {
    if (!manifest.installation.chosen_directory()) {
        auto apps = folders.apps();
        if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
        MORVANE_TRY_VOID(file_step(platform::create_directories(*apps)));
        MORVANE_TRY(relative, managed_location(request.product_identifier, request.version));
        return InstallLocation{*apps, *relative};
    }
    if (!request.selected_directory)
        return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryRequired));
    auto resolved = platform::canonical(path_from_text(*request.selected_directory));
    if (!resolved || platform::is_directory(*resolved) != true)
        return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryMissing));
    if (!manifest.installation.subdirectory)
        return std::unexpected(PackageError::with(PackageError::Kind::UnsupportedManifest));
    MORVANE_TRY(relative, safe_relative_path(*manifest.installation.subdirectory));
    return InstallLocation{*resolved, *relative};
}

// A path as the file system spells it: a folder that was already there may
// differ from the manifest's names in letter case, which Windows does not
// tell apart. Links were refused on the way, so only the spelling changes.
fs::path on_disk(const fs::path& path) {
    auto resolved = platform::canonical(path);
    return resolved && platform::same_path(*resolved, path) ? *resolved : path;
}

std::expected<void, InstallFailure> record(const Registry& registry, const InstallRequest& request,
                                           const StagedInstallation& staged, const std::string& operation_id) {
    MORVANE_TRY(target, recorded_text(on_disk(staged.placement.target())));
    std::optional<std::string> launch;
    if (staged.launch_path) {
        MORVANE_TRY(launch_text, recorded_text(on_disk(*staged.launch_path)));
        launch = *launch_text;
    }
    InstalledProduct product{request.product_id, request.product_identifier, request.version, *target, launch,
                             "installed"};
    MORVANE_TRY_VOID(registry.record_installation(product, staged.files, operation_id));
    return {};
}

// What the launcher knows of the folder already at the target.
struct TargetRecord {
    // The target is this product's recorded installation: the player's own
    // files in it go into the new one. These are the files it recorded, by
    // relative path.
    std::optional<std::vector<std::string>> own_files;
    // Some product's record names the target.
    bool recorded = false;
};

std::expected<TargetRecord, InstallFailure> target_record(const Registry& registry, const std::string& product_id,
                                                          const fs::path& target) {
    TargetRecord found;
    MORVANE_TRY(present, file_step(platform::node_kind(target)));
    if (*present == platform::NodeKind::Missing) return found;
    MORVANE_TRY(resolved, file_step(platform::canonical(target)));
    MORVANE_TRY(products, registry.list_installed());
    for (const auto& product : *products) {
        if (!platform::same_path(*resolved, path_from_text(product.installation_path))) continue;
        found.recorded = true;
        if (product.product_id != product_id) continue;
        MORVANE_TRY(files, registry.list_installed_files(product_id));
        std::vector<std::string> own;
        for (const auto& file : *files) own.push_back(file.relative_path);
        found.own_files = std::move(own);
    }
    return found;
}

// Moves the sealed staging folder into place and records it, with the
// operation's state written before each step that a kill must be able to
// undo. A failure settles what was done so far. Answers where a previous
// folder was kept, if one was.
std::expected<std::optional<fs::path>, InstallFailure> place(
    const Registry& registry, const platform::AppFolders& folders, const InstallRequest& request,
    InstallationOperation operation, const StagedInstallation& staged, ConflictPolicy policy, Previous previous) {
    auto undo = [&](std::string_view state) -> std::expected<void, OperationFailure> {
        operation.state = state;
        return settle_operation(registry, folders, operation);
    };
    if (auto placing = registry.set_operation_state(operation.id, kStatePlacing); !placing) {
        (void)undo(kStateExtracting);
        return std::unexpected(placing.error());
    }
    if (auto placed = staged.placement.place(policy, previous); !placed) {
        (void)undo(kStatePlacing);
        return std::unexpected(placed.error());
    }
    if (auto recorded = record(registry, request, staged, operation.id); !recorded) {
        MORVANE_TRY_VOID(undo(kStatePlacing));
        return std::unexpected(recorded.error());
    }
    // The previous installation goes, or takes its backup name; what cannot
    // be done now is done at the next start.
    auto finished = staged.placement.settle(kStateRecorded);
    if (!finished) {
        if (previous == Previous::Keep) return staged.placement.keep_path();
        return std::nullopt;
    }
    (void)registry.end_operation(operation.id);
    return *finished;
}

std::expected<void, InstallFailure> refuse_if_running(const Registry& registry, const std::string& product_id,
                                                      const RunningCheck& is_running) {
    // A product without a registry entry has nothing to replace, so is_running is not asked.
    MORVANE_TRY(found, registry.find_installed(product_id));
    if (*found && is_running(**found)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));
    return {};
}

std::expected<void, PackageError> announce(ProgressObserver& observer, std::string_view phase) {
    if (auto sent = observer.progress(Progress::entering(phase)); !sent)
        return std::unexpected(PackageError::with(PackageError::Kind::NotifyFailed, sent.error()));
    return {};
}

}  // namespace

std::expected<InstallResult, InstallFailure> install_product(ApiClient& api, const platform::AppFolders& folders,
                                                             const std::optional<std::string>& access_token,
                                                             const InstallRequest& request,
                                                             const RunningCheck& is_running, ProgressObserver& observer,
                                                             const Cancellation* cancellation) {
    // A step that failed because of a cancel (a request cut short) counts as
    // the cancel.
    auto unless_cancelled = [&]<class T, class E>(std::expected<T, E> step) -> std::expected<T, InstallFailure> {
        if (cancelled(cancellation)) return std::unexpected(PackageError::with(PackageError::Kind::Cancelled));
        if (!step) return std::unexpected(std::move(step).error());
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*step);
        }
    };
    auto checkpoint = [&] { return unless_cancelled(std::expected<void, PackageError>{}); };

    MORVANE_TRY(detail, unless_cancelled(api.version_detail(request.product_identifier, request.version)));
    const PackageManifest& manifest = detail->manifest;
    MORVANE_TRY_VOID(check_manifest(manifest, request.product_identifier, request.version));
    MORVANE_TRY(authorization,
                unless_cancelled(api.authorize_download(request.product_identifier, request.version, access_token)));
    if (!authorization_agrees(*authorization, request.product_id, request.version, manifest))
        return std::unexpected(PackageError::with(PackageError::Kind::MetadataMismatch));

    MORVANE_TRY_VOID(announce(observer, "downloading"));
    // Held until the archive is unpacked, so that a prune of the cache waits.
    MORVANE_TRY(cache_use, CacheUse::share(folders));
    MORVANE_TRY(artifact, download_artifact(folders, api, *authorization, request.product_id, access_token, observer,
                                            cancellation));
    MORVANE_TRY_VOID(checkpoint());
    // Opened once the transfer has opened it, for the running check (as close
    // to the move as the archive allows) and for the record.
    MORVANE_TRY(registry, Registry::open(folders));
    MORVANE_TRY_VOID(refuse_if_running(*registry, request.product_id, is_running));
    MORVANE_TRY_VOID(announce(observer, "installing"));

    MORVANE_TRY(location, locate(folders, request, manifest));
    MORVANE_TRY(target, safe_install_path(location->base, location->relative));
    MORVANE_TRY(lock, take_target(*registry, folders, request.product_id, *target));
    MORVANE_TRY_VOID(checkpoint());
    const ConflictPolicy policy = manifest.installation.conflict_policy;
    MORVANE_TRY(known, target_record(*registry, request.product_id, *target));
    MORVANE_TRY_VOID(
        refuse_if_in_use(request.product_identifier, *target, known->own_files.value_or(std::vector<std::string>{})));
    // "backup" keeps a folder that no record names; the player's files in
    // this product's own installation go along into the new one instead.
    const Previous previous = policy == ConflictPolicy::Backup && !known->recorded ? Previous::Keep : Previous::Discard;
    BeforeSeal carry_over;
    if (known->own_files && policy != ConflictPolicy::Fail) {
        carry_over = [&](const Placement& placement,
                         const platform::Folder& staging) -> std::expected<void, PackageError> {
            MORVANE_TRY(old, placement.open_target());
            if (!*old) return {};
            const std::string stamp = local_time_text(std::time(nullptr), "%Y%m%d-%H%M%S");
            MORVANE_TRY(carried,
                        carry_player_files(**old, staging, *known->own_files, placement.target().parent_path(), stamp));
            return {};
        };
    }
    MORVANE_TRY(operation, new_operation(request.product_id, kInstallOperation, kStateExtracting, *target));
    MORVANE_TRY_VOID(registry->begin_operation(*operation));
    // Its last look at the cancel, once the seal is flushed, is the last
    // moment a cancel can undo: from the move on, the installation runs to
    // its end.
    auto staged = stage_archive(path_from_text(artifact->path), *target, operation->id, manifest.package.size,
                                manifest.launch_executable, carry_over, cancellation);
    if (!staged) {
        (void)settle_operation(*registry, folders, *operation);
        return std::unexpected(staged.error());
    }
    MORVANE_TRY(kept, place(*registry, folders, request, *operation, *staged, policy, previous));
    MORVANE_TRY_VOID(announce(observer, "completed"));
    return InstallResult{on_disk(staged->placement.target()), manifest.launch_executable.has_value(), *kept};
}

}  // namespace morvane
