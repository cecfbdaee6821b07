// Whether a path lies in a folder, compared name by name, so "/games/x" is
// not in "/games/xy". Both paths are taken as written: callers compare
// canonical forms where links matter.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// A path as UTF-8 text, for the registry, answers and messages. A Linux name
// is bytes and may not be UTF-8: the strict form refuses it, the other shows
// it with replacement characters. A Windows name is UTF-16 and converts.
std::expected<std::string, std::string> path_text_strict(const std::filesystem::path& path);
std::string path_text(const std::filesystem::path& path);
// The path that UTF-8 text names.
std::filesystem::path path_from_text(std::string_view text);

enum class Containment {
    FolderItself,  // the folder counts as lying in itself
    BelowOnly,     // only what is below the folder
};

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment);

}  // namespace morvane
