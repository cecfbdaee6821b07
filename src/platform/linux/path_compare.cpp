#include "platform/path_compare.hpp"

namespace morvane::platform {

std::string path_key(const std::filesystem::path& path) {
    std::filesystem::path names;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") names /= part;
    }
    return path_text(names);
}

}  // namespace morvane::platform
