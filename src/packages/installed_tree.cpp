#include "packages/installed_tree.hpp"

#include <algorithm>
#include <vector>

#include "core/try.hpp"
#include "packages/manifest_checks.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

// Path components without empty or "." parts: "/a//b/./c/" has a, b and c.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::expected<std::string, PackageError> recorded_text(const fs::path& path) {
    auto text = path_text_strict(path);
    if (!text) return std::unexpected(PackageError::unsafe_path(path));
    return *text;
}

bool same_components(const fs::path& a, const fs::path& b) {
    const auto left = components(a);
    const auto right = components(b);
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](const fs::path& x, const fs::path& y) { return platform::same_path(x, y); });
}

std::expected<bool, PackageError> is_managed_installation(const fs::path& installation_path,
                                                          const fs::path& apps_directory, std::string_view slug,
                                                          std::string_view version) {
    MORVANE_TRY(location, managed_location(slug, version));
    if (same_components(installation_path, apps_directory / *location)) return true;
    auto resolved_apps = platform::canonical(apps_directory);
    return resolved_apps && same_components(installation_path, *resolved_apps / *location);
}

PackageError refused_folder(const fs::path& recorded) {
    auto resolved = platform::canonical(recorded);
    if (resolved && !same_components(*resolved, recorded)) return PackageError::moved_folder(recorded, *resolved);
    return PackageError::unsafe_path(recorded);
}

std::expected<std::vector<std::string>, PackageError> recorded_names(const std::string& stored) {
    MORVANE_TRY(relative, safe_relative_path(stored));
    std::vector<std::string> names;
    for (const auto& part : components(*relative)) names.push_back(path_text(part));
    return names;
}

std::expected<Reached, PackageError> reach_recorded(const platform::Folder& root, const std::string& stored,
                                                    bool create) {
    MORVANE_TRY(parts, recorded_names(stored));
    std::optional<platform::Folder> below;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const platform::Folder& current = below ? *below : root;
        const std::string& name = (*parts)[i];
        MORVANE_TRY(kind, file_step(current.node_kind(name)));
        if (*kind == NodeKind::Missing) {
            if (!create) return Reached(std::unexpect, RecordedWay::Missing);
            MORVANE_TRY_VOID(file_step(current.make_directory(name)));
        } else if (*kind != NodeKind::Directory) {
            return Reached(std::unexpect, RecordedWay::Blocked);
        }
        MORVANE_TRY(next, file_step(current.open_folder(name)));
        below.reset();
        below.emplace(std::move(*next));
    }
    return Reached(RecordedSpot(root, std::move(below), parts->back()));
}

}  // namespace morvane
