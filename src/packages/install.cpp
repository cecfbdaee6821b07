#include "packages/install.hpp"

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/extraction.hpp"
#include "packages/manifest_checks.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

struct InstallLocation {
    fs::path base;
    fs::path relative;
};

bool agrees(const DownloadAuthorization& authorization, const InstallRequest& request,
            const PackageManifest& manifest) {
    return authorization.product_id == request.product_id && authorization.version == request.version &&
           authorization.size == manifest.package.size && sha256_equal(authorization.sha256, manifest.package.sha256);
}

std::expected<InstallLocation, PackageError> locate(const platform::AppFolders& folders, const InstallRequest& request,
                                                    const PackageManifest& manifest) {
    if (!manifest.installation.chosen_directory()) {
        auto apps = folders.apps();
        if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
        std::error_code error;
        fs::create_directories(*apps, error);
        if (error) return std::unexpected(PackageError::file_operation(error));
        MORVANE_TRY(relative, managed_location(request.product_identifier, request.version));
        return InstallLocation{*apps, *relative};
    }
    if (!request.selected_directory)
        return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryRequired));
    auto resolved = platform::canonical(*request.selected_directory);
    std::error_code error;
    if (!resolved || !fs::is_directory(*resolved, error) || error)
        return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryMissing));
    if (!manifest.installation.subdirectory)
        return std::unexpected(PackageError::with(PackageError::Kind::UnsupportedManifest));
    MORVANE_TRY(relative, safe_relative_path(*manifest.installation.subdirectory));
    return InstallLocation{*resolved, *relative};
}

std::expected<std::string, PackageError> path_text(const fs::path& path) {
    auto text = decode_utf8(path.string());
    if (!text)
        return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath, utf8_lossy(path.string())));
    return *text;
}

// Records the moved-in installation; anything that keeps it from being
// recorded puts the previous one back, so no unrecorded installation stays.
std::expected<void, InstallFailure> record(const Registry& registry, const InstallRequest& request,
                                           const InstallOutcome& outcome) {
    auto recorded = [&]() -> std::expected<void, InstallFailure> {
        MORVANE_TRY(target, path_text(outcome.target));
        std::optional<std::string> launch;
        if (outcome.launch_path) {
            MORVANE_TRY(launch_text, path_text(*outcome.launch_path));
            launch = *launch_text;
        }
        InstalledProduct product{request.product_id, request.product_identifier, request.version, *target, launch,
                                 "installed"};
        MORVANE_TRY(done, registry.record_installation(product, outcome.files));
        return {};
    }();
    if (!recorded) {
        MORVANE_TRY(rolled_back, rollback_installation(outcome.target, outcome.backup));
        return recorded;
    }
    return {};
}

std::expected<void, InstallFailure> refuse_if_running(const Registry& registry, const std::string& product_id,
                                                      const RunningCheck& is_running) {
    MORVANE_TRY(found, registry.find_installed(product_id));
    if (*found && is_running(**found)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));
    return {};
}

std::expected<void, PackageError> announce(InstallObserver& observer, std::string_view phase) {
    if (auto sent = observer.phase(phase); !sent)
        return std::unexpected(PackageError::with(PackageError::Kind::NotifyFailed, sent.error()));
    return {};
}

}  // namespace

std::expected<InstallResult, InstallFailure> install_product(ApiClient& api, const platform::AppFolders& folders,
                                                             const std::optional<std::string>& access_token,
                                                             const InstallRequest& request,
                                                             const RunningCheck& is_running,
                                                             InstallObserver& observer) {
    MORVANE_TRY(detail, api.version_detail(request.product_identifier, request.version));
    const PackageManifest& manifest = detail->manifest;
    MORVANE_TRY(accepted, check_manifest(manifest, request.product_identifier, request.version));
    MORVANE_TRY(authorization, api.authorize_download(request.product_identifier, request.version, access_token));
    if (!agrees(*authorization, request, manifest))
        return std::unexpected(PackageError::with(PackageError::Kind::MetadataMismatch));

    MORVANE_TRY(downloading, announce(observer, "downloading"));
    MORVANE_TRY(artifact, download_artifact(folders, api, *authorization, request.product_id, access_token, observer));
    // Opened once the transfer has opened it, for the running check (as close
    // to the move as the archive allows) and for the record.
    MORVANE_TRY(registry, Registry::open(folders));
    MORVANE_TRY(idle, refuse_if_running(*registry, request.product_id, is_running));
    MORVANE_TRY(installing, announce(observer, "installing"));

    MORVANE_TRY(location, locate(folders, request, manifest));
    MORVANE_TRY(target, safe_install_path(location->base, location->relative));
    MORVANE_TRY(outcome, install_archive(artifact->path, *target, manifest.package.size,
                                         manifest.installation.conflict_policy, manifest.launch_executable));
    MORVANE_TRY(recorded, record(*registry, request, *outcome));
    if (outcome->backup) discard_backup(*outcome->backup);
    MORVANE_TRY(completed, announce(observer, "completed"));
    return InstallResult{outcome->target, manifest.launch_executable.has_value()};
}

}  // namespace morvane
