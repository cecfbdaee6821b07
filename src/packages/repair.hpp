// Putting back in place what a check of an installation found wrong,
// without the swap an installation makes: in a folder the player chose the
// swap would take the player's own files with it. Each missing or changed
// recorded file is written from the product's archive beside its place and
// renamed into place only once it hashes to what was recorded.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/failure.hpp"
#include "core/progress.hpp"
#include "packages/install.hpp"
#include "packages/operations.hpp"
#include "packages/running_check.hpp"
#include "packages/verification.hpp"
#include "platform/folders.hpp"

namespace morvane {

struct RepairOutcome {
    VerificationReport found;           // what the check before the repair found
    std::vector<std::string> restored;  // recorded files put back
    std::vector<std::string> removed;   // files not recorded, gone from the launcher's own folder
    std::string source;                 // where the files came from: "none", "cache" or "download"
};

using RepairFailure = Failure<ApiError, DownloadError, RegistryError, PackageError>;

// Under the installation's lock and with its operation recorded, so that a
// repair that dies leaves nothing the next start does not clear. The cached
// archive serves when every file taken from it matches its record;
// otherwise the installed version is fetched again and checked as an
// installation checks it. A program that runs is not repaired. The observer
// hears the check's steps, and the transfer's when the archive has to be
// fetched again (after the phase "downloading").
std::expected<RepairOutcome, RepairFailure> repair_product(ApiClient& api, const platform::AppFolders& folders,
                                                           const std::optional<std::string>& access_token,
                                                           const std::string& product_id,
                                                           const RunningCheck& is_running, ProgressObserver& observer);

// Removes what a repair's run wrote beside the recorded files and ends its
// operation; the caller holds the installation's lock.
std::expected<void, OperationFailure> settle_repair(const Registry& registry, const InstallationOperation& operation);

}  // namespace morvane
