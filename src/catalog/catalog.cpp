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

std::expected<Json, ApiError> build_catalog(ApiClient& http, const std::vector<InstalledProduct>& installed) {
    std::map<std::string, const InstalledProduct*, std::less<>> rows;
    for (const auto& row : installed) rows.emplace(row.product_id, &row);

    auto list = http.list_products();
    if (!list) return std::unexpected(std::move(list).error());

    Json products = Json::array();
    Json installations = Json::array();
    for (const auto& summary : list->items) {
        auto found = rows.find(summary.id);
        const InstalledProduct* row = found == rows.end() ? nullptr : found->second;

        std::string version = summary.latest_version ? *summary.latest_version : row ? row->version : kNoVersion;
        std::uint64_t size = 0;
        bool available = false;
        Json target = nullptr;
        if (summary.latest_version) {
            auto detail = http.version_detail(summary.slug, *summary.latest_version);
            if (!detail) return std::unexpected(std::move(detail).error());
            version = detail->version;
            target = std::string(to_text(detail->manifest.installation.target));
            if (const Artifact* artifact = select_artifact(detail->artifacts)) {
                size = artifact->size;
                available = artifact->available && artifact->size == detail->manifest.package.size &&
                            sha256_equal(artifact->sha256, detail->manifest.package.sha256);
            }
        }

        Json product = Json::object();
        product["id"] = summary.id;
        product["slug"] = summary.slug;
        product["name"] = summary.name;
        product["description"] = summary.description;
        product["version"] = version;
        product["sizeBytes"] = size;
        product["artwork"] = summary.slug == "morv" ? "morv" : "replays";
        product["available"] = available;
        product["installationTarget"] = target;
        products.push_back(std::move(product));

        std::string state = available ? "not_installed" : "unavailable";
        if (row) {
            if (row->status != "installed") {
                state = "error";
            } else {
                state = available && is_newer_version(version, row->version) ? "update_available" : "installed";
            }
        }
        Json installation = Json::object();
        installation["productId"] = summary.id;
        installation["state"] = state;
        installation["installedVersion"] = row ? Json(row->version) : Json(nullptr);
        installation["installationPath"] = row ? Json(row->installation_path) : Json(nullptr);
        installation["canLaunch"] = row != nullptr && is_regular_file(row->launch_path);
        installations.push_back(std::move(installation));
    }

    Json catalog = Json::object();
    catalog["products"] = std::move(products);
    catalog["installations"] = std::move(installations);
    return catalog;
}

}  // namespace morvane
