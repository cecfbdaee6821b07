/*
 * Installs a product, from the interface's request to the registry row. The manifest is checked
 * and compared with the download authorization before a byte is fetched, then the archive is
 * downloaded, a target folder is worked out and the archive is unpacked there. The registry is
 * written after the files are in place, and a failure to write it rolls the files back. The
 * previous installation's backup is therefore kept until the row exists.
 */
#include "commands/package_commands.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "downloads/transfer.hpp"
#include "packages/extraction.hpp"
#include "packages/manifest_checks.hpp"
#include "packages/progress.hpp"
#include "platform/folders.hpp"

namespace morvane {
namespace {

struct InstallRequest {
    std::string product_id;
    std::string product_identifier;
    std::string version;
    // Needed when the manifest asks for a chosen directory; locate ignores it otherwise.
    std::optional<std::string> selected_directory;

    static std::expected<InstallRequest, std::string> from_interface(const Json& value) {
        MORVANE_TRY(r, json::ObjectReader::of(value));
        MORVANE_TRY(product_id, r->string("productId"));
        MORVANE_TRY(identifier, r->string("productIdentifier"));
        MORVANE_TRY(version, r->string("version"));
        MORVANE_TRY(selected, r->optional_string("selectedDirectory"));
        return InstallRequest{*product_id, *identifier, *version, *selected};
    }
};

// The target in two parts: a base folder that exists when locate succeeds, and the checked path
// below it. They stay apart so that safe_install_path can join them.
struct InstallLocation {
    std::filesystem::path base;
    std::filesystem::path relative;
};

// Ties three sources together: the authorization must name the requested product and version, and
// its size and SHA-256 must match the manifest's package. A single difference makes
// install_product stop with MetadataMismatch before the download.
bool agrees(const DownloadAuthorization& authorization, const InstallRequest& request,
            const PackageManifest& manifest) {
    return authorization.product_id == request.product_id && authorization.version == request.version &&
           authorization.size == manifest.package.size && sha256_equal(authorization.sha256, manifest.package.sha256);
}

// Picks the target by the manifest's policy. Without a chosen directory it lies under the
// launcher's own apps folder; otherwise the user's folder is the base and the manifest names the
// subdirectory.
std::expected<InstallLocation, LauncherError> locate(const InstallRequest& request, const PackageManifest& manifest) {
    if (!manifest.installation.chosen_directory()) {
        auto data = platform::app_data_dir();
        if (!data) return std::unexpected(LauncherError(LocalKind::AppDirectory, data.error()));
        auto apps = *data / "apps";
        std::error_code error;
        // An apps folder that already exists sets no error here, so repeated installations pass.
        std::filesystem::create_directories(apps, error);
        if (error) return std::unexpected(LauncherError(LocalKind::FileOperation, os_error_text(error.value())));
        MORVANE_TRY(slug, safe_segment(request.product_identifier));
        MORVANE_TRY(version, safe_segment(request.version));
        // If safe_segment returns its input unchanged, identifier demo and version 1.2 give
        // demo/versions/1.2, so versions of one product sit side by side.
        return InstallLocation{apps, std::filesystem::path(*slug) / "versions" / *version};
    }
    if (!request.selected_directory) return std::unexpected(LauncherError(LocalKind::InstallDirectoryRequired));
    char resolved[PATH_MAX];
    struct stat info {};
    // The order matters: stat reads the buffer that realpath fills, and S_ISDIR reads what stat
    // fills. The base becomes an absolute path with symbolic links resolved, and a plain file is
    // refused like a missing folder.
    if (::realpath(request.selected_directory->c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return std::unexpected(LauncherError(LocalKind::InstallDirectoryMissing));
    if (!manifest.installation.subdirectory) return std::unexpected(LauncherError(LocalKind::UnsupportedManifest));
    MORVANE_TRY(relative, safe_relative_path(*manifest.installation.subdirectory));
    return InstallLocation{resolved, *relative};
}

// The registry stores paths as text, so a path that is not valid UTF-8 is refused; the error
// carries a lossy copy that can still be shown.
std::expected<std::string, LauncherError> path_text(const std::filesystem::path& path) {
    auto text = decode_utf8(path.string());
    if (!text) return std::unexpected(LauncherError(LocalKind::UnsafeMetadataPath, utf8_lossy(path.string())));
    return *text;
}

// Records the moved-in installation; anything that keeps it from being
// recorded puts the previous one back, so no unrecorded installation stays.
std::expected<void, LauncherError> record(const InstallRequest& request, const InstallOutcome& outcome) {
    // The steps run in a lambda called at once, so that an early return from any of them reaches
    // the single rollback below.
    auto recorded = [&]() -> std::expected<void, LauncherError> {
        auto registry = Registry::open();
        if (!registry) return std::unexpected(LauncherError(registry.error()));
        MORVANE_TRY(target, path_text(outcome.target));
        std::optional<std::string> launch;
        if (outcome.launch_path) {
            MORVANE_TRY(launch_text, path_text(*outcome.launch_path));
            launch = *launch_text;
        }
        InstalledProduct product{request.product_id, request.product_identifier, request.version, *target, launch,
                                 "installed"};
        if (auto done = registry->record_installation(product, outcome.files); !done)
            return std::unexpected(LauncherError(done.error()));
        return {};
    }();
    if (!recorded) {
        // If the rollback fails too, its error replaces the first one, because the files are then
        // in a state the caller has to hear about.
        if (auto rolled_back = rollback_installation(outcome.target, outcome.backup); !rolled_back)
            return std::unexpected(rolled_back.error());
        return recorded;
    }
    return {};
}

std::expected<Json, LauncherError> install_product(CommandContext context, const InstallRequest& request) {
    auto token = context.state.auth.current_access_token();
    MORVANE_TRY(http, ApiClient::create());
    MORVANE_TRY(detail, http->version_detail(request.product_identifier, request.version));
    // A reference into detail, which has to stay alive until the last use of the manifest below.
    const PackageManifest& manifest = detail->manifest;
    MORVANE_TRY(accepted, check_manifest(manifest, request.product_identifier, request.version));
    MORVANE_TRY(authorization, http->authorize_download(request.product_identifier, request.version, token));
    if (!agrees(*authorization, request, manifest)) return std::unexpected(LauncherError(LocalKind::MetadataMismatch));

    MORVANE_TRY(downloading, emit_installation_progress(context.events, request.product_id, "downloading"));
    MORVANE_TRY(artifact, download_artifact(context.events, *http, *authorization, request.product_id, token));
    MORVANE_TRY(installing, emit_installation_progress(context.events, request.product_id, "installing"));

    MORVANE_TRY(location, locate(request, manifest));
    MORVANE_TRY(target, safe_install_path(location->base, location->relative));
    MORVANE_TRY(outcome, install_archive(artifact->path, *target, manifest.package.size,
                                         manifest.installation.conflict_policy, manifest.launch_executable));
    MORVANE_TRY(recorded, record(request, *outcome));
    // From here the old files cannot be restored, so this has to follow a successful record, whose
    // rollback uses the backup. No backup means there is nothing to discard.
    if (outcome->backup) discard_backup(*outcome->backup);
    MORVANE_TRY(completed, emit_installation_progress(context.events, request.product_id, "completed"));

    Json result = Json::object();
    result["productId"] = request.product_id;
    result["version"] = request.version;
    result["installationPath"] = outcome->target.string();
    result["canLaunch"] = manifest.launch_executable.has_value();
    return result;
}

}  // namespace

void register_package_commands(Dispatcher& dispatcher) {
    dispatcher.add("install_product", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(request, args.get("request", InstallRequest::from_interface));
        return Task([context, request = std::move(*request)] {
            auto result = install_product(context, request);
            return result ? Answer::success(std::move(*result)) : Answer::record(result.error());
        });
    });
}

}  // namespace morvane
