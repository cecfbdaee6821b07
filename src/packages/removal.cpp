#include "packages/removal.hpp"

#include <optional>

#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/installed_tree.hpp"
#include "packages/manifest_checks.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

PackageError unsafe(const std::string& path) {
    return PackageError::with(PackageError::Kind::UnsafeMetadataPath, path);
}

// What is at the path itself, a link included.
std::expected<NodeKind, PackageError> look(const fs::path& path) { return file_step(platform::node_kind(path)); }

// Whether anything is there once links are followed; a dangling link is nothing.
std::expected<bool, PackageError> exists_following(const fs::path& path) {
    return file_step(platform::exists_following_links(path));
}

std::expected<fs::path, PackageError> resolve(const fs::path& path) { return file_step(platform::canonical(path)); }

std::expected<void, PackageError> remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(PackageError::file_operation(error));
    return {};
}

// Only the version's own folder goes: through a link higher up (apps/alpha
// pointing at apps/beta) the path would lead into another installation.
std::expected<void, PackageError> remove_managed(const fs::path& installation, const fs::path& apps_directory,
                                                 const fs::path& location) {
    MORVANE_TRY(present, exists_following(installation));
    if (!*present) return {};
    MORVANE_TRY(itself, look(installation));
    if (*itself != NodeKind::Directory) return std::unexpected(PackageError::unsafe_path(installation));
    MORVANE_TRY(apps, resolve(apps_directory));
    MORVANE_TRY(target, resolve(installation));
    if (!platform::same_path(*target, *apps / location))
        return std::unexpected(PackageError::unsafe_path(installation));
    // Removed from its held parent, as the chosen folder's files are.
    auto versions = platform::Folder::open_without_links(target->parent_path());
    if (!versions) return std::unexpected(PackageError::unsafe_path(installation));
    return file_step(versions->remove_tree(path_text(target->filename())));
}

// Deletes one recorded file below the root, unless a folder on its way is
// already gone.
std::expected<void, PackageError> remove_listed(const platform::Folder& root, const std::string& stored) {
    MORVANE_TRY(reached, reach_recorded(root, stored));
    if (!*reached) {
        if (reached->error() == RecordedWay::Missing) return {};
        return std::unexpected(unsafe(stored));
    }
    const RecordedSpot& spot = **reached;
    MORVANE_TRY(kind, file_step(spot.folder().node_kind(spot.name())));
    if (*kind == NodeKind::Missing) return {};
    if (*kind == NodeKind::Link || *kind == NodeKind::Directory) return std::unexpected(unsafe(stored));
    return file_step(spot.folder().remove_file(spot.name()));
}

// Removes the folders below `folder` that hold nothing but empty folders;
// answers whether `folder` itself came out empty. Links count as content.
std::expected<bool, PackageError> prune_empty(const platform::Folder& folder) {
    MORVANE_TRY(names, file_step(folder.names()));
    bool empty = true;
    for (const auto& name : *names) {
        MORVANE_TRY(kind, file_step(folder.node_kind(name)));
        if (*kind == NodeKind::Missing) continue;  // went away meanwhile
        if (*kind != NodeKind::Directory) {
            empty = false;
            continue;
        }
        bool below_empty = false;
        {
            // Let go of the folder before removing it: Windows refuses to
            // remove a folder that is held open.
            MORVANE_TRY(below, file_step(folder.open_folder(name)));
            MORVANE_TRY(pruned, prune_empty(*below));
            below_empty = *pruned;
        }
        if (below_empty) {
            MORVANE_TRY(removed, file_step(folder.remove_empty_folder(name)));
        } else {
            empty = false;
        }
    }
    return empty;
}

std::expected<void, PackageError> remove_chosen(const fs::path& installation,
                                                const std::vector<std::string>& relative_paths) {
    MORVANE_TRY(present, exists_following(installation));
    if (!*present) return {};
    MORVANE_TRY(itself, look(installation));
    if (*itself != NodeKind::Directory) return std::unexpected(refused_folder(installation));
    MORVANE_TRY(resolved, resolve(installation));
    // The installer recorded the folder in canonical form. Resolving to
    // anything else means a folder on the way became a link since, and the
    // recorded names would now reach the player's other files.
    if (!same_components(*resolved, installation))
        return std::unexpected(PackageError::moved_folder(installation, *resolved));
    bool root_empty = false;
    {
        // Held from here on: a link put on the way after the check is refused.
        auto root = platform::Folder::open_without_links(*resolved);
        if (!root) return std::unexpected(PackageError::unsafe_path(installation));
        for (const auto& stored : relative_paths) {
            MORVANE_TRY(removed, remove_listed(*root, stored));
        }
        MORVANE_TRY(pruned, prune_empty(*root));
        root_empty = *pruned;
    }
    // Let go before removing it, which Windows refuses for a held folder.
    if (root_empty) return remove_file(*resolved);
    return {};
}

}  // namespace

std::expected<void, PackageError> remove_installed_files(const fs::path& installation_path,
                                                         const fs::path& apps_directory, std::string_view slug,
                                                         std::string_view version,
                                                         const std::vector<std::string>& relative_paths) {
    MORVANE_TRY(location, managed_location(slug, version));
    MORVANE_TRY(managed, is_managed_installation(installation_path, apps_directory, slug, version));
    if (*managed) return remove_managed(installation_path, apps_directory, *location);
    return remove_chosen(installation_path, relative_paths);
}

}  // namespace morvane
