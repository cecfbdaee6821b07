// The interface's files, compiled into the executable.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace morvane::assets {

struct Asset {
    std::string_view path;  // relative to the interface's root, e.g. "assets/index.js"
    const unsigned char* data;
    std::size_t size;
};

std::span<const Asset> all();

// The file at a path, or nullptr.
const Asset* find(std::string_view path);
// The file a request for a path of the interface's origin gets ("/" and ""
// name "index.html"), or nullptr.
const Asset* find_served(std::string_view url_path);
// "text/html; charset=utf-8" and the like, from the file name.
std::string_view content_type(std::string_view path);

}  // namespace morvane::assets
