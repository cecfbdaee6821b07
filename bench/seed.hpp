// Writes catalog seeds for the local service (its --catalog folder): one
// product with one published windows/x64 version whose files are a folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"

namespace morvane::bench {

// Stable ids, so reruns against one data folder keep meaning the same products.
inline std::string seed_uuid(unsigned kind, unsigned index) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", kind, index);
    return text;
}

// The product's files go below <catalog>/<slug>/1.0.0; returns that folder.
inline std::filesystem::path write_product_seed(const std::filesystem::path& catalog, const std::string& slug,
                                                unsigned position) {
    Json version = {
        {"version", "1.0.0"},
        {"published", true},
        {"files", slug + "/1.0.0"},
        {"package_type", "archive"},
        {"installation", {{"target", "managed_products"}, {"subdirectory", nullptr}, {"conflict_policy", "overwrite"}}},
        {"compatibility", {{"platform", "windows"}, {"architecture", "x64"}}},
        {"artifacts", Json::array({{{"id", seed_uuid(2, position)},
                                    {"platform", "windows"},
                                    {"architecture", "x64"},
                                    {"available", true}}})}};
    Json product = {{"id", seed_uuid(1, position)},
                    {"slug", slug},
                    {"position", position},
                    {"name", "Bench " + slug},
                    {"description", "Benchmark product " + slug},
                    {"versions", Json::array({version})}};
    std::filesystem::create_directories(catalog);
    std::ofstream(catalog / (slug + ".json")) << product.dump(2) << '\n';
    auto files = catalog / slug / "1.0.0";
    std::filesystem::create_directories(files);
    return files;
}

}  // namespace morvane::bench
