#include "packages/repair.hpp"

#include <map>
#include <set>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/try.hpp"
#include "downloads/cache.hpp"
#include "packages/extraction.hpp"
#include "packages/in_use.hpp"
#include "packages/installed_tree.hpp"
#include "packages/manifest_checks.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

// The name a file is written under beside its place until it is checked.
std::string repair_name(const std::string& name, const std::string& operation_id) {
    return name + ".heronwick-" + operation_id + ".repair";
}

// The name a file in use is renamed to so that its repaired copy can take
// its place: Windows renames a running program's file or a loaded library
// but neither replaces nor deletes it. It goes once nothing runs it.
std::string aside_name(const std::string& name, const std::string& operation_id) {
    return name + ".heronwick-" + operation_id + ".old";
}

std::expected<void, PackageError> announce(ProgressObserver& observer, std::string_view phase) {
    if (auto sent = observer.progress(Progress::entering(phase)); !sent)
        return std::unexpected(PackageError::with(PackageError::Kind::NotifyFailed, sent.error()));
    return {};
}

// Clears what a repair left beside these files: their repair names go, and
// a file set aside goes too, or back to its place when the run ended before
// its repaired copy took it. A file set aside that is still in use stays;
// the answer says whether one did. A file whose folder is gone or blocked
// has nothing beside it.
std::expected<bool, PackageError> clear_beside(const platform::Folder& root, const std::vector<InstalledFile>& files,
                                               const std::string& operation_id) {
    bool kept = false;
    for (const auto& file : files) {
        MORVANE_TRY(reached, reach_recorded(root, file.relative_path));
        if (!*reached) continue;
        const platform::Folder& folder = (*reached)->folder();
        const std::string& name = (*reached)->name();
        const std::string aside = aside_name(name, operation_id);
        MORVANE_TRY(set_aside, file_step(folder.node_kind(aside)));
        if (*set_aside != NodeKind::Missing) {
            MORVANE_TRY(in_place, file_step(folder.node_kind(name)));
            if (*in_place == NodeKind::Missing) {
                MORVANE_TRY(back, file_step(folder.move(aside, name, platform::MoveMode::Replace)));
            } else if (!folder.remove_tree(aside)) {
                kept = true;
            }
        }
        MORVANE_TRY_VOID(file_step(folder.remove_tree(repair_name(name, operation_id))));
    }
    return kept;
}

// What one repair works on.
struct Mending {
    const InstalledProduct& product;
    const platform::Folder& root;
    const fs::path& target;
    bool managed = false;
    std::string operation_id;
};

// Writes every wanted file from the archive under its repair name. False,
// with nothing left written, when a file is not in the archive or differs
// from its record: then the archive is not the one installed.
std::expected<bool, PackageError> write_from(const fs::path& archive, const Mending& mending,
                                             const std::vector<InstalledFile>& wanted) {
    MORVANE_TRY(package, PackageFiles::open(archive));
    std::optional<fs::path> launch;
    if (mending.product.launch_path) launch = path_from_text(*mending.product.launch_path);
    auto written = [&]() -> std::expected<bool, PackageError> {
        for (const auto& file : wanted) {
            auto executable = package->executable(file.relative_path);
            if (!executable) return false;
            MORVANE_TRY(reached, reach_recorded(mending.root, file.relative_path, true));
            if (!*reached)
                return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath, file.relative_path));
            const RecordedSpot& spot = **reached;
            const std::string temporary = repair_name(spot.name(), mending.operation_id);
            MORVANE_TRY_VOID(file_step(spot.folder().remove_tree(temporary)));
            // The launch executable is made runnable whatever its entry says, as installing does.
            bool runnable = *executable || (launch && *launch == mending.target / path_from_text(file.relative_path));
            MORVANE_TRY(out, file_step(spot.folder().create_file(temporary, runnable)));
            MORVANE_TRY(copied, package->copy(file.relative_path, *out, file.size));
            MORVANE_TRY_VOID(file_step(out->sync()));
            MORVANE_TRY_VOID(file_step(out->close()));
            if (copied->size != file.size || !sha256_equal(copied->sha256, file.sha256)) return false;
        }
        return true;
    }();
    if (!written || !*written) (void)clear_beside(mending.root, wanted, mending.operation_id);
    return written;
}

// Puts the repaired copy in place of a file that the system would not
// replace: the file goes aside first and the copy takes the free name. Had
// that failed, the file goes back.
std::expected<void, std::string> replace_in_use(const platform::Folder& folder, const std::string& name,
                                                const std::string& operation_id, const std::string& refusal) {
    const std::string aside = aside_name(name, operation_id);
    if (auto moved = folder.move(name, aside, platform::MoveMode::Replace); !moved || !*moved)
        return std::unexpected(refusal);
    auto placed = folder.move(repair_name(name, operation_id), name, platform::MoveMode::Replace);
    if (placed && *placed) return {};
    (void)folder.move(aside, name, platform::MoveMode::Replace);
    return std::unexpected(placed ? refusal : placed.error());
}

// Renames every written file into its place. What stands there instead of
// a plain file goes first: a link itself (never what it leads to), and a
// folder only in the launcher's own folder; in a chosen one a folder there
// may hold the player's files and stops the repair. A file in use goes
// aside, to be removed by the caller.
std::expected<void, PackageError> put_in_place(const Mending& mending, const std::vector<InstalledFile>& wanted) {
    // Each folder a file took its name in, by one of those files.
    std::map<std::string, std::string> renamed_in;
    for (const auto& file : wanted) {
        MORVANE_TRY(reached, reach_recorded(mending.root, file.relative_path));
        if (!*reached)
            return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath, file.relative_path));
        const RecordedSpot& spot = **reached;
        MORVANE_TRY(kind, file_step(spot.folder().node_kind(spot.name())));
        if (*kind == NodeKind::Directory) {
            if (!mending.managed)
                return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath, file.relative_path));
            MORVANE_TRY_VOID(file_step(spot.folder().remove_tree(spot.name())));
        } else if (*kind == NodeKind::Link || *kind == NodeKind::Other) {
            MORVANE_TRY_VOID(file_step(spot.folder().remove_file(spot.name())));
        }
        auto moved = spot.folder().move(repair_name(spot.name(), mending.operation_id), spot.name(),
                                        platform::MoveMode::Replace);
        if (!moved && *kind == NodeKind::File) {
            MORVANE_TRY_VOID(
                file_step(replace_in_use(spot.folder(), spot.name(), mending.operation_id, moved.error())));
        } else {
            MORVANE_TRY(placed, file_step(std::move(moved)));
        }
        const auto slash = file.relative_path.rfind('/');
        renamed_in.emplace(slash == std::string::npos ? "" : file.relative_path.substr(0, slash), file.relative_path);
    }
    // The files were flushed as they were written; the new names are those
    // folders' own entries. No other file is opened: one a running game has
    // loaded cannot be opened for writing.
    for (const auto& [folder, file] : renamed_in) {
        MORVANE_TRY(reached, reach_recorded(mending.root, file));
        if (!*reached) return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath, file));
        MORVANE_TRY_VOID(file_step((*reached)->folder().sync()));
    }
    return {};
}

// Removes one file found by the check but not recorded. Its path comes from
// the folder's own listing, so it is split as it stands; folders on the way
// are opened without following a link, and a link at the end goes itself.
std::expected<void, PackageError> remove_present(const platform::Folder& root, const std::string& relative) {
    std::optional<platform::Folder> below;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const platform::Folder& current = below ? *below : root;
        auto next = current.open_folder(relative.substr(start, slash - start));
        if (!next) return {};  // gone meanwhile, or no longer a folder: nothing of it to remove here
        below.reset();
        below.emplace(std::move(*next));
        start = slash + 1;
    }
    const platform::Folder& folder = below ? *below : root;
    return file_step(folder.remove_tree(relative.substr(start)));
}

// The cached archive that the product's installed version was downloaded
// as, if it is still there.
std::expected<std::optional<fs::path>, RegistryError> cached_archive(const Registry& registry,
                                                                     const InstalledProduct& product) {
    MORVANE_TRY(tasks, registry.list_download_tasks());
    for (const auto& task : *tasks) {
        if (task.product_id != product.product_id || task.version != product.version || task.status != "completed")
            continue;
        fs::path path = path_from_text(task.destination);
        auto kind = platform::node_kind(path);
        if (kind && *kind == NodeKind::File) return path;
    }
    return std::nullopt;
}

// The installed version fetched again, checked as an installation checks it.
std::expected<fs::path, RepairFailure> fetch_again(ApiClient& api, const platform::AppFolders& folders,
                                                   const std::optional<std::string>& access_token,
                                                   const InstalledProduct& product, ProgressObserver& observer) {
    MORVANE_TRY(detail, api.version_detail(product.slug, product.version));
    MORVANE_TRY_VOID(check_manifest(detail->manifest, product.slug, product.version));
    MORVANE_TRY(authorization, api.authorize_download(product.slug, product.version, access_token));
    if (!authorization_agrees(*authorization, product.product_id, product.version, detail->manifest))
        return std::unexpected(PackageError::with(PackageError::Kind::MetadataMismatch));
    MORVANE_TRY_VOID(announce(observer, "downloading"));
    MORVANE_TRY(artifact, download_artifact(folders, api, *authorization, product.product_id, access_token, observer));
    return path_from_text(artifact->path);
}

// The installation's folder, made again when the whole of it is gone: in
// the launcher's own folder as installing makes it, in a chosen folder only
// when the folder it was in is still there.
std::expected<platform::Folder, PackageError> open_root(const fs::path& target, const fs::path& apps_directory,
                                                        const InstalledProduct& product, bool managed) {
    MORVANE_TRY(kind, file_step(platform::node_kind(target)));
    if (*kind == NodeKind::Missing) {
        if (managed) {
            MORVANE_TRY(location, managed_location(product.slug, product.version));
            MORVANE_TRY(made_path, safe_install_path(apps_directory, *location));
        }
        MORVANE_TRY(parent_kind, file_step(platform::node_kind(target.parent_path())));
        if (*parent_kind != NodeKind::Directory)
            return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryMissing));
        MORVANE_TRY_VOID(file_step(platform::make_directory(target)));
    }
    auto root = platform::Folder::open_without_links(target);
    if (!root) return std::unexpected(refused_folder(target));
    return std::move(*root);
}

}  // namespace

std::expected<RepairOutcome, RepairFailure> repair_product(ApiClient& api, const platform::AppFolders& folders,
                                                           const std::optional<std::string>& access_token,
                                                           const std::string& product_id,
                                                           const RunningCheck& is_running, ProgressObserver& observer) {
    MORVANE_TRY(registry, Registry::open(folders));
    MORVANE_TRY(found, registry->find_installed(product_id));
    if (!*found) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    if (is_running(**found)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));
    auto apps = folders.apps();
    if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));

    const fs::path target = path_from_text((*found)->installation_path);
    // Held for the whole repair, so that a prune of the cache waits; taken
    // before the installation's lock, in the order an installation takes them.
    MORVANE_TRY(cache_use, CacheUse::share(folders));
    MORVANE_TRY(lock, take_target(*registry, folders, product_id, target));
    // Read again under the lock: a run that held it may have changed it.
    MORVANE_TRY(current, registry->find_installed(product_id));
    if (!*current || !platform::same_path(path_from_text((*current)->installation_path), target))
        return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    const InstalledProduct& product = **current;
    MORVANE_TRY(files, registry->list_installed_files(product_id));
    MORVANE_TRY(report, verify_installation(product, *files, *apps, observer));

    RepairOutcome outcome{*report, {}, {}, "none"};
    std::set<std::string> broken(report->missing.begin(), report->missing.end());
    broken.insert(report->changed.begin(), report->changed.end());
    broken.insert(report->unreadable.begin(), report->unreadable.end());
    std::vector<InstalledFile> wanted;
    for (const auto& file : *files) {
        if (broken.contains(file.relative_path)) wanted.push_back(file);
    }
    if (wanted.empty() && report->extra.empty()) return outcome;
    std::vector<std::string> replaced;
    for (const auto& file : wanted) replaced.push_back(file.relative_path);
    MORVANE_TRY_VOID(refuse_if_in_use(product.slug, target, report->extra, replaced));

    MORVANE_TRY(managed, is_managed_installation(target, *apps, product.slug, product.version));
    MORVANE_TRY(root, open_root(target, *apps, product, *managed));
    MORVANE_TRY(operation, new_operation(product_id, kRepairOperation, kStateRepairing, target));
    MORVANE_TRY_VOID(registry->begin_operation(*operation));
    const Mending mending{product, *root, target, *managed, operation->id};

    auto mended = [&]() -> std::expected<void, RepairFailure> {
        // Extras first: one may stand where a recorded file's folder belongs.
        for (const auto& extra : report->extra) {
            MORVANE_TRY_VOID(remove_present(*root, extra));
            outcome.removed.push_back(extra);
        }
        if (wanted.empty()) return {};
        std::uint64_t needed = 0;
        for (const auto& file : wanted) needed = saturating_add(needed, file.size);
        MORVANE_TRY_VOID(file_step(platform::check_free_space(target, needed)));

        MORVANE_TRY(cached, cached_archive(*registry, product));
        bool written = false;
        if (*cached) {
            // A cached archive that cannot be read is as good as a wrong one.
            auto from_cache = write_from(**cached, mending, wanted);
            written = from_cache && *from_cache;
            if (written) outcome.source = "cache";
        }
        if (!written) {
            MORVANE_TRY(archive, fetch_again(api, folders, access_token, product, observer));
            MORVANE_TRY(from_download, write_from(*archive, mending, wanted));
            if (!*from_download) return std::unexpected(PackageError::with(PackageError::Kind::MetadataMismatch));
            outcome.source = "download";
        }
        MORVANE_TRY_VOID(put_in_place(mending, wanted));
        for (const auto& file : wanted) outcome.restored.push_back(file.relative_path);
        return {};
    }();
    // A file set aside that is still in use, or anything that could not be
    // cleared, keeps the operation recorded, so that the next start clears it.
    auto cleared = clear_beside(*root, wanted, operation->id);
    const bool left = !cleared || *cleared;
    if (!mended) {
        if (!left) (void)registry->end_operation(operation->id);
        return std::unexpected(mended.error());
    }
    if (!left) {
        MORVANE_TRY_VOID(registry->end_operation(operation->id));
    }
    return outcome;
}

std::expected<void, OperationFailure> settle_repair(const Registry& registry, const InstallationOperation& operation) {
    MORVANE_TRY(files, registry.list_installed_files(operation.product_id));
    const fs::path target = path_from_text(operation.target);
    MORVANE_TRY(kind, file_step(platform::node_kind(target)));
    if (*kind == NodeKind::Directory) {
        auto root = platform::Folder::open_without_links(target);
        if (!root) return std::unexpected(refused_folder(target));
        MORVANE_TRY(cleared, clear_beside(*root, *files, operation.id));
        // Still in use: left for the next start.
        if (*cleared) return {};
    }
    MORVANE_TRY_VOID(registry.end_operation(operation.id));
    return {};
}

}  // namespace morvane
