#include "catalog/catalog.hpp"

#include <filesystem>
#include <map>

#include "core/paths.hpp"
#include "core/semver.hpp"
#include "core/sha256.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

// A file once links are followed, not a folder.
bool is_regular_file(const std::optional<std::string>& path) {
    if (!path) return false;
    const auto at = path_from_text(*path);
    return platform::exists_following_links(at).value_or(false) && !platform::is_directory(at).value_or(true);
}

}  // namespace

const Artifact* select_artifact(const std::vector<Artifact>& artifacts) {
    for (const auto& artifact : artifacts) {
        if (artifact.platform == "windows" && artifact.architecture == "x64") return &artifact;
    }
    return nullptr;
}

std::expected<std::vector<CatalogEntry>, ApiError> build_catalog(ApiClient& http,
                                                                 const std::vector<InstalledProduct>& installed) {
    std::map<std::string, const InstalledProduct*, std::less<>> rows;
    for (const auto& row : installed) rows.emplace(row.product_id, &row);

    auto list = http.list_products();
    if (!list) return std::unexpected(std::move(list).error());

    std::vector<CatalogEntry> catalog;
    for (const auto& summary : list->items) {
        auto found = rows.find(summary.id);
        const InstalledProduct* row = found == rows.end() ? nullptr : found->second;

        CatalogEntry entry;
        entry.id = summary.id;
        entry.slug = summary.slug;
        entry.name = summary.name;
        entry.description = summary.description;
        entry.version = summary.latest_version ? *summary.latest_version : row ? row->version : kNoVersion;
        if (summary.latest_version) {
            auto detail = http.version_detail(summary.slug, *summary.latest_version);
            if (!detail) return std::unexpected(std::move(detail).error());
            entry.version = detail->version;
            entry.installation_target = std::string(to_text(detail->manifest.installation.target));
            if (const Artifact* artifact = select_artifact(detail->artifacts)) {
                entry.size_bytes = artifact->size;
                entry.available = artifact->available && artifact->size == detail->manifest.package.size &&
                                  sha256_equal(artifact->sha256, detail->manifest.package.sha256);
            }
        }

        entry.state = entry.available ? "not_installed" : "unavailable";
        if (row) {
            if (row->status != "installed") {
                entry.state = "error";
            } else {
                entry.state =
                    entry.available && is_newer_version(entry.version, row->version) ? "update_available" : "installed";
            }
            entry.installed_version = row->version;
            entry.installation_path = row->installation_path;
        }
        entry.can_launch = row != nullptr && is_regular_file(row->launch_path);
        catalog.push_back(std::move(entry));
    }
    return catalog;
}

}  // namespace morvane
