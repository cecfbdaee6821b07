// Installing or updating one product version: its manifest and download
// authorisation are checked against each other, the archive is fetched and
// verified, unpacked into place and recorded. A failure leaves the previous
// installation as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_client.hpp"
#include "core/failure.hpp"
#include "core/progress.hpp"
#include "downloads/transfer.hpp"
#include "packages/package_error.hpp"
#include "packages/running_check.hpp"
#include "platform/folders.hpp"

namespace morvane {

struct InstallRequest {
    std::string product_id;
    std::string product_identifier;
    std::string version;
    // The folder the player chose, for a product installed into one.
    std::optional<std::string> selected_directory;
};

struct InstallResult {
    std::filesystem::path installation_path;
    bool can_launch = false;
    // Where a folder that no record named, found at the target, was kept.
    std::optional<std::filesystem::path> backup_path;
};

using InstallFailure = Failure<ApiError, DownloadError, RegistryError, PackageError>;

// The observer hears the phases ("downloading", "installing", "completed")
// and the transfer's steps. A version of a program that runs is not replaced: the running check, stop
// and the uninstall guard would no longer see it. A cancel stops it
// (Cancelled, or the transfer's Cancelled) at any point before the new files
// move into place, leaving the previous installation as it was; from the move
// on the installation runs to its end. `api` should stop on the same
// cancellation, so that a request under way is woken.
std::expected<InstallResult, InstallFailure> install_product(ApiClient& api, const platform::AppFolders& folders,
                                                             const std::optional<std::string>& access_token,
                                                             const InstallRequest& request,
                                                             const RunningCheck& is_running, ProgressObserver& observer,
                                                             const Cancellation* cancellation = nullptr);

}  // namespace morvane
