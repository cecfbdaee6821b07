#include "host/web/assets.hpp"

#include <utility>

namespace morvane::assets {

const Asset* find(std::string_view path) {
    for (const auto& asset : all()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

const Asset* find_served(std::string_view url_path) {
    while (url_path.starts_with('/')) url_path.remove_prefix(1);
    return find(url_path.empty() ? std::string_view("index.html") : url_path);
}

std::string_view content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".json", "application/json"},
        {".ico", "image/x-icon"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (path.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

}  // namespace morvane::assets
