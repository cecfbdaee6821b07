#include "commands/answers.hpp"

#include "core/paths.hpp"

namespace morvane {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json archive_json(const CachedArchive& archive) {
    Json value = Json::object();
    value["artifactId"] = archive.artifact_id;
    value["path"] = archive.path;
    value["size"] = archive.size;
    value["productId"] = optional_text(archive.product_id);
    value["version"] = optional_text(archive.version);
    value["inUse"] = archive.in_use;
    return value;
}

Json archive_list(const std::vector<CachedArchive>& archives) {
    Json list = Json::array();
    for (const auto& archive : archives) list.push_back(archive_json(archive));
    return list;
}

}  // namespace

Json answer_json(const SessionSnapshot& snapshot) {
    Json value = Json::object();
    value["status"] = snapshot.user ? "authenticated" : "anonymous";
    if (const auto& user = snapshot.user) {
        Json u = Json::object();
        u["id"] = user->id;
        u["displayName"] = user->display_name;
        u["email"] = user->email;
        u["playerId"] = optional_text(user->player_id);
        u["emailVerified"] = user->email_verified;
        u["createdAt"] = user->created_at;
        value["user"] = std::move(u);
    } else {
        value["user"] = nullptr;
    }
    value["pendingEmail"] = nullptr;
    return value;
}

Json answer_json(const std::vector<CatalogEntry>& catalog) {
    Json products = Json::array();
    Json installations = Json::array();
    for (const auto& entry : catalog) {
        Json product = Json::object();
        product["id"] = entry.id;
        product["slug"] = entry.slug;
        product["name"] = entry.name;
        product["description"] = entry.description;
        product["version"] = entry.version;
        product["sizeBytes"] = entry.size_bytes;
        product["artwork"] = entry.slug == "morv" ? "morv" : "replays";
        product["available"] = entry.available;
        product["installationTarget"] = optional_text(entry.installation_target);
        products.push_back(std::move(product));

        Json installation = Json::object();
        installation["productId"] = entry.id;
        installation["state"] = entry.state;
        installation["installedVersion"] = optional_text(entry.installed_version);
        installation["installationPath"] = optional_text(entry.installation_path);
        installation["canLaunch"] = entry.can_launch;
        installations.push_back(std::move(installation));
    }
    Json value = Json::object();
    value["products"] = std::move(products);
    value["installations"] = std::move(installations);
    return value;
}

Json answer_json(const DownloadedArtifact& artifact) {
    Json value = Json::object();
    value["artifactId"] = artifact.artifact_id;
    value["path"] = artifact.path;
    value["bytes"] = artifact.bytes;
    value["sha256"] = artifact.sha256;
    return value;
}

Json answer_json(const InstallRequest& request, const InstallResult& installed) {
    Json value = Json::object();
    value["productId"] = request.product_id;
    value["version"] = request.version;
    value["installationPath"] = path_text(installed.installation_path);
    value["canLaunch"] = installed.can_launch;
    if (installed.backup_path) value["backupPath"] = path_text(*installed.backup_path);
    return value;
}

Json answer_json(const ProductRuntime& runtime) {
    Json value = Json::object();
    value["productId"] = runtime.product_id;
    value["running"] = runtime.running;
    return value;
}

Json answer_json(const VerificationReport& report) {
    Json value = Json::object();
    value["productId"] = report.product_id;
    value["version"] = report.version;
    value["ok"] = report.ok();
    value["missing"] = report.missing;
    value["changed"] = report.changed;
    value["unreadable"] = report.unreadable;
    value["extra"] = report.extra;
    return value;
}

Json answer_json(const RepairOutcome& outcome) {
    Json value = Json::object();
    value["productId"] = outcome.found.product_id;
    value["version"] = outcome.found.version;
    value["source"] = outcome.source;
    value["restored"] = outcome.restored;
    value["removed"] = outcome.removed;
    value["found"] = answer_json(outcome.found);
    return value;
}

Json answer_json(const RelocationOutcome& outcome) {
    Json value = Json::object();
    value["productId"] = outcome.product.product_id;
    value["version"] = outcome.product.version;
    value["installationPath"] = outcome.product.installation_path;
    if (outcome.product.launch_path) value["launchPath"] = *outcome.product.launch_path;
    value["relocated"] = outcome.relocated;
    return value;
}

Json answer_json(const CacheListing& listing) {
    Json value = Json::object();
    value["archives"] = archive_list(listing.archives);
    value["totalBytes"] = listing.total_bytes;
    return value;
}

Json answer_json(const PruneOutcome& outcome) {
    Json value = Json::object();
    value["removed"] = archive_list(outcome.removed);
    value["partials"] = outcome.partials;
    value["records"] = outcome.records;
    value["freedBytes"] = outcome.freed_bytes;
    return value;
}

}  // namespace morvane
