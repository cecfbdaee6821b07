// A folder's whole contents as one value, to set up and compare: every
// folder by its relative path ("folder"), every file with its bytes, every
// link as "link".
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace morvane::testing {

using Tree = std::map<std::string, std::string>;

inline Tree tree(const std::filesystem::path& root) {
    Tree items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        auto relative = std::filesystem::relative(item.path(), root).generic_string();
        if (item.is_symlink()) {
            items[relative] = "link";
        } else if (item.is_directory()) {
            items[relative] = "folder";
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            items[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return items;
}

inline void make_tree(const std::filesystem::path& root, const Tree& items) {
    for (const auto& [name, content] : items) {
        if (content == "folder") {
            std::filesystem::create_directories(root / name);
        } else {
            std::filesystem::create_directories((root / name).parent_path());
            std::ofstream(root / name, std::ios::binary) << content;
        }
    }
}

}  // namespace morvane::testing
