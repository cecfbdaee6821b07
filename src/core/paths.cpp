#include "core/paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace morvane {
namespace {

// The name's bytes on Linux, its UTF-8 conversion on Windows.
std::string path_bytes(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::expected<std::string, std::string> path_text_strict(const std::filesystem::path& path) {
    return decode_utf8(path_bytes(path));
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path_bytes(path)); }

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment) {
    auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (in_folder != folder.end()) return false;
    return containment == Containment::FolderItself || in_path != path.end();
}

}  // namespace morvane
