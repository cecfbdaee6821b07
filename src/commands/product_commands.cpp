#include "commands/product_commands.hpp"

#include "catalog/catalog.hpp"
#include "commands/answers.hpp"
#include "commands/product_events.hpp"
#include "core/paths.hpp"
#include "core/try.hpp"
#include "downloads/cache.hpp"
#include "downloads/transfer.hpp"
#include "launch/launch.hpp"
#include "launch/runtime.hpp"
#include "packages/relocation.hpp"
#include "packages/repair.hpp"
#include "packages/uninstall.hpp"
#include "packages/verification.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane::products {

namespace {

// Lets the install and uninstall code ask whether a product runs without knowing the launch state.
// The callable keeps a reference, so it must not outlive that state.
RunningCheck running_check(MorvaneLaunchState& morvane) {
    return [&morvane](const InstalledProduct& product) { return is_product_running(morvane, product); };
}

// Both product requests name the product by its id and its identifier.
struct ProductNames {
    std::string id;
    std::string identifier;
};

// Reads the id first, so when both fields are missing the error concerns productId.
std::expected<ProductNames, std::string> product_names(const json::ObjectReader& r) {
    MORVANE_TRY(id, r.string("productId"));
    MORVANE_TRY(identifier, r.string("productIdentifier"));
    return ProductNames{std::move(*id), std::move(*identifier)};
}

}  // namespace

// A missing version is allowed and stays an empty optional up to authorize_download.
std::expected<DownloadRequest, std::string> DownloadRequest::from_interface(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(names, product_names(*r));
    MORVANE_TRY(version, r->optional_string("version"));
    return DownloadRequest{names->id, names->identifier, *version};
}

// Unlike a download, an installation has to name its version; selectedDirectory may be left out.
std::expected<InstallRequest, std::string> install_request_from_interface(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(names, product_names(*r));
    MORVANE_TRY(version, r->string("version"));
    MORVANE_TRY(selected, r->optional_string("selectedDirectory"));
    return InstallRequest{names->id, names->identifier, *version, *selected};
}

std::expected<Json, LauncherError> catalog(CommandContext) {
    MORVANE_TRY(http, ApiClient::create());
    MORVANE_TRY(registry, Registry::open(platform::AppFolders::resolve()));
    MORVANE_TRY(installed, registry->list_installed());
    MORVANE_TRY(built, build_catalog(*http, *installed));
    return answer_json(*built);
}

std::expected<Json, LauncherError> download(CommandContext context, const DownloadRequest& request) {
    auto token = context.state.auth.current_access_token();
    MORVANE_TRY(http, ApiClient::create());
    MORVANE_TRY(authorization, http->authorize_download(request.product_identifier, request.version, token));
    ProductEvents events(context.events, request.product_id);
    MORVANE_TRY(artifact, download_artifact(platform::AppFolders::resolve(), *http, *authorization, request.product_id,
                                            token, events));
    return answer_json(*artifact);
}

std::expected<Json, LauncherError> install(CommandContext context, const InstallRequest& request) {
    auto running = context.state.installations.start(request.product_id);
    auto token = context.state.auth.current_access_token();
    MORVANE_TRY(http, ApiClient::create());
    http->stop_on(&running.cancellation());
    ProductEvents events(context.events, request.product_id);
    MORVANE_TRY(installed, install_product(*http, platform::AppFolders::resolve(), token, request,
                                           running_check(context.state.morvane), events, &running.cancellation()));
    return answer_json(request, *installed);
}

std::expected<Json, LauncherError> cancel_installation(CommandContext context, const std::string& product_id) {
    context.state.installations.cancel(product_id);
    return nullptr;
}

std::expected<Json, LauncherError> uninstall(CommandContext context, const std::string& product_id) {
    auto folders = platform::AppFolders::resolve();
    MORVANE_TRY(registry, Registry::open(folders));
    MORVANE_TRY_VOID(uninstall_product(*registry, folders, product_id, running_check(context.state.morvane)));
    Json result = Json::object();
    result["productId"] = product_id;
    return result;
}

std::expected<Json, LauncherError> launch(CommandContext context, const std::string& product_id) {
    MORVANE_TRY(registry, Registry::open(platform::AppFolders::resolve()));
    MORVANE_TRY_VOID(launch_product(*registry, context.state.auth, context.state.morvane, product_id));
    return nullptr;
}

std::expected<Json, LauncherError> runtime(CommandContext context, const std::string& product_id) {
    MORVANE_TRY(registry, Registry::open(platform::AppFolders::resolve()));
    MORVANE_TRY(runtime, product_runtime(*registry, context.state.morvane, product_id));
    return answer_json(*runtime);
}

std::expected<Json, LauncherError> stop(CommandContext context, const std::string& product_id) {
    MORVANE_TRY(registry, Registry::open(platform::AppFolders::resolve()));
    MORVANE_TRY_VOID(stop_product(*registry, context.state.morvane, product_id));
    return nullptr;
}

std::expected<Json, LauncherError> verify(CommandContext context, const std::vector<std::string>& product_ids) {
    auto folders = platform::AppFolders::resolve();
    MORVANE_TRY(registry, Registry::open(folders));
    auto apps = folders.apps();
    if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
    std::vector<std::string> ids = product_ids;
    if (ids.empty()) {
        MORVANE_TRY(installed, registry->list_installed());
        for (const auto& product : *installed) ids.push_back(product.product_id);
    }
    Json reports = Json::array();
    for (const auto& id : ids) {
        ProductEvents events(context.events, id);
        MORVANE_TRY(report, verify_product(*registry, *apps, id, events));
        reports.push_back(answer_json(*report));
    }
    return reports;
}

std::expected<Json, LauncherError> repair(CommandContext context, const std::string& product_id) {
    auto token = context.state.auth.current_access_token();
    MORVANE_TRY(http, ApiClient::create());
    ProductEvents events(context.events, product_id);
    MORVANE_TRY(repaired, repair_product(*http, platform::AppFolders::resolve(), token, product_id,
                                         running_check(context.state.morvane), events));
    return answer_json(*repaired);
}

std::expected<Json, LauncherError> relocate(CommandContext context, const RelocateRequest& request) {
    auto folders = platform::AppFolders::resolve();
    MORVANE_TRY(registry, Registry::open(folders));
    ProductEvents events(context.events, request.product_id);
    MORVANE_TRY(relocated, relocate_product(*registry, folders, request.product_id, path_from_text(request.directory),
                                            running_check(context.state.morvane), events));
    return answer_json(*relocated);
}

std::expected<Json, LauncherError> list_cache(CommandContext) {
    MORVANE_TRY(listing, morvane::list_cache(platform::AppFolders::resolve()));
    return answer_json(*listing);
}

std::expected<Json, LauncherError> prune_cache(CommandContext, const bool& all) {
    MORVANE_TRY(pruned, morvane::prune_cache(platform::AppFolders::resolve(), all));
    return answer_json(*pruned);
}

}  // namespace morvane::products
