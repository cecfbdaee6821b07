// Pointing the record of an installation in a folder the player chose at the
// folder its files were moved to. Recorded names are never followed through
// a link: the player names the new folder itself, every recorded file is
// checked there as a verification checks it, and only then does the record
// move, launch path and all.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "packages/operations.hpp"
#include "packages/running_check.hpp"
#include "packages/verification.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane {

struct RelocationOutcome {
    InstalledProduct product;  // the record as it stands afterwards
    bool relocated = false;    // false: it named that folder already, and nothing was written
};

// `directory` is the installation folder itself in its new place: an
// existing folder, named as it is (not through a link), outside the
// launcher's own folder. Both folders' locks are held from the check of the
// files to the write. A managed installation is not relocated, nor a program
// that runs; the folder already recorded is answered as it stands.
std::expected<RelocationOutcome, OperationFailure> relocate_product(
    const Registry& registry, const platform::AppFolders& folders, const std::string& product_id,
    const std::filesystem::path& directory, const RunningCheck& is_running, ProgressObserver& observer);

}  // namespace morvane
