#include "platform/path_compare.hpp"

#include <algorithm>
#include <vector>

#include "platform/files.hpp"

namespace morvane::platform {
namespace {

std::vector<std::filesystem::path> names_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> names;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") names.push_back(part);
    }
    return names;
}

}  // namespace

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment) {
    const auto in_path = names_of(path);
    const auto in_folder = names_of(folder);
    if (in_path.size() < in_folder.size()) return false;
    if (!std::equal(in_folder.begin(), in_folder.end(), in_path.begin(),
                    [](const auto& a, const auto& b) { return same_path(a, b); }))
        return false;
    return containment == Containment::FolderItself || in_path.size() > in_folder.size();
}

}  // namespace morvane::platform
