#include "packages/removal.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/manifest_checks.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

PackageError file_error(int error_number) {
    return PackageError::with(PackageError::Kind::FileOperation, os_error_text(error_number));
}

PackageError unsafe(const std::string& path) {
    return PackageError::with(PackageError::Kind::UnsafeMetadataPath, path);
}

bool is_missing(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR;
}

// What is at the path itself, a link included; nothing when there is nothing.
std::expected<std::optional<struct stat>, PackageError> look(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (is_missing(errno)) return std::optional<struct stat>{};
        return std::unexpected(file_error(errno));
    }
    return std::optional<struct stat>{info};
}

// Whether anything is there once links are followed; a dangling link is nothing.
std::expected<bool, PackageError> exists_following(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (is_missing(errno) || errno == ELOOP) return false;
        return std::unexpected(file_error(errno));
    }
    return true;
}

bool is_real_directory(const struct stat& info) {
    return S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
}

std::expected<fs::path, PackageError> resolve(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::unexpected(file_error(error.value()));
    return resolved;
}

// Path components without empty or "." parts: "/a//b/./c/" has a, b and c.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

bool same_components(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto [in_folder, in_path] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end() && in_path != path.end();
}

std::expected<void, PackageError> remove_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(file_error(error.value()));
    return {};
}

std::expected<void, PackageError> remove_managed(const fs::path& installation,
                                                 const fs::path& apps_directory) {
    MORVANE_TRY(present, exists_following(installation));
    if (!*present) return {};
    MORVANE_TRY(itself, look(installation));
    if (!*itself || !is_real_directory(**itself))
        return std::unexpected(unsafe(installation.string()));
    MORVANE_TRY(apps, resolve(apps_directory));
    MORVANE_TRY(target, resolve(installation));
    if (*target == *apps || !lies_inside(*target, *apps))
        return std::unexpected(unsafe(installation.string()));
    std::error_code error;
    fs::remove_all(*target, error);
    if (error) return std::unexpected(file_error(error.value()));
    return {};
}

// Deletes one recorded file below the root, unless a folder on its way is
// already gone.
std::expected<void, PackageError> remove_listed(const fs::path& root, const std::string& stored) {
    MORVANE_TRY(relative, safe_relative_path(stored));
    auto parts = components(*relative);
    fs::path current = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= parts[i];
        MORVANE_TRY(info, look(current));
        if (!*info) return {};
        if (!is_real_directory(**info)) return std::unexpected(unsafe(stored));
        MORVANE_TRY(resolved, resolve(current));
        if (!lies_inside(*resolved, root)) return std::unexpected(unsafe(stored));
    }
    fs::path file = root / *relative;
    MORVANE_TRY(info, look(file));
    if (!*info) return {};
    if (S_ISLNK((*info)->st_mode) || S_ISDIR((*info)->st_mode))
        return std::unexpected(unsafe(stored));
    return remove_file(file);
}

// Removes the folders below `folder` that hold nothing but empty folders;
// answers whether `folder` itself came out empty. Links count as content.
std::expected<bool, PackageError> prune_empty(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) return std::unexpected(file_error(error.value()));

    bool empty = true;
    for (const auto& entry : entries) {
        MORVANE_TRY(info, look(entry));
        if (!*info) continue;  // went away meanwhile
        if (!is_real_directory(**info)) {
            empty = false;
            continue;
        }
        MORVANE_TRY(entry_empty, prune_empty(entry));
        if (*entry_empty) {
            MORVANE_TRY(removed, remove_file(entry));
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
    if (!*itself || !is_real_directory(**itself))
        return std::unexpected(unsafe(installation.string()));
    MORVANE_TRY(root, resolve(installation));
    for (const auto& stored : relative_paths) {
        MORVANE_TRY(removed, remove_listed(*root, stored));
    }
    MORVANE_TRY(root_empty, prune_empty(*root));
    if (*root_empty) return remove_file(*root);
    return {};
}

}  // namespace

std::expected<void, PackageError> remove_installed_files(
    const fs::path& installation_path, const fs::path& apps_directory, std::string_view slug,
    std::string_view version, const std::vector<std::string>& relative_paths) {
    MORVANE_TRY(slug_segment, safe_segment(slug));
    MORVANE_TRY(version_segment, safe_segment(version));
    const fs::path tail = fs::path(*slug_segment) / "versions" / *version_segment;

    // The installer records the managed path below the canonical apps
    // folder, which differs from the folder as named when the data folder is
    // reached through a link.
    bool managed = same_components(installation_path, apps_directory / tail);
    if (!managed) {
        std::error_code error;
        auto resolved_apps = fs::canonical(apps_directory, error);
        managed = !error && same_components(installation_path, resolved_apps / tail);
    }
    if (managed) return remove_managed(installation_path, apps_directory);
    return remove_chosen(installation_path, relative_paths);
}

}  // namespace morvane
