#include "packages/removal.hpp"

#include <optional>

#include "core/text.hpp"
#include "core/try.hpp"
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

// Path components without empty or "." parts: "/a//b/./c/" has a, b and c.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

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
// already gone. Every folder is opened from the one above it and never
// through a link, so nothing swapped in meanwhile is followed.
std::expected<void, PackageError> remove_listed(const platform::Folder& root, const std::string& stored) {
    MORVANE_TRY(relative, safe_relative_path(stored));
    auto parts = components(*relative);
    std::optional<platform::Folder> below;
    auto current = [&]() -> const platform::Folder& { return below ? *below : root; };
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name = path_text(parts[i]);
        MORVANE_TRY(kind, file_step(current().node_kind(name)));
        if (*kind == NodeKind::Missing) return {};
        if (*kind != NodeKind::Directory) return std::unexpected(unsafe(stored));
        MORVANE_TRY(next, file_step(current().open_folder(name)));
        below.reset();
        below.emplace(std::move(*next));
    }
    std::string name = path_text(parts.back());
    MORVANE_TRY(kind, file_step(current().node_kind(name)));
    if (*kind == NodeKind::Missing) return {};
    if (*kind == NodeKind::Link || *kind == NodeKind::Directory) return std::unexpected(unsafe(stored));
    return file_step(current().remove_file(name));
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
    if (*itself != NodeKind::Directory) return std::unexpected(PackageError::unsafe_path(installation));
    MORVANE_TRY(resolved, resolve(installation));
    // The installer recorded the folder in canonical form. Resolving to
    // anything else means a folder on the way became a link since, and the
    // recorded names would now reach the player's other files.
    if (!same_components(*resolved, installation)) return std::unexpected(PackageError::unsafe_path(installation));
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
    const fs::path& tail = *location;

    // The installer records the managed path below the canonical apps
    // folder, which differs from the folder as named when the data folder is
    // reached through a link.
    bool managed = same_components(installation_path, apps_directory / tail);
    if (!managed) {
        auto resolved_apps = platform::canonical(apps_directory);
        managed = resolved_apps && same_components(installation_path, *resolved_apps / tail);
    }
    if (managed) return remove_managed(installation_path, apps_directory, tail);
    return remove_chosen(installation_path, relative_paths);
}

}  // namespace morvane
