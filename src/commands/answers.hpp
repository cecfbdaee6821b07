// The wire form of every command's answer, in one place: the modules hand
// back typed results, and the members and their order the callers read are
// written here.
#pragma once

#include <vector>

#include "auth/auth_state.hpp"
#include "catalog/catalog.hpp"
#include "core/json.hpp"
#include "downloads/cache.hpp"
#include "downloads/transfer.hpp"
#include "launch/runtime.hpp"
#include "packages/install.hpp"
#include "packages/relocation.hpp"
#include "packages/repair.hpp"
#include "packages/verification.hpp"

namespace morvane {

// {status, user, pendingEmail}; user {id, displayName, email, playerId,
// emailVerified, createdAt} or null.
Json answer_json(const SessionSnapshot& snapshot);
// {products, installations}, one of each per entry in the same order:
// product {id, slug, name, description, version, sizeBytes, artwork,
// available, installationTarget}, installation {productId, state,
// installedVersion, installationPath, canLaunch}.
Json answer_json(const std::vector<CatalogEntry>& catalog);
// {artifactId, path, bytes, sha256}.
Json answer_json(const DownloadedArtifact& artifact);
// {productId, version, installationPath, canLaunch}, and backupPath when a
// folder was kept.
Json answer_json(const InstallRequest& request, const InstallResult& installed);
// {productId, running}.
Json answer_json(const ProductRuntime& runtime);
// {productId, version, ok, missing, changed, unreadable, extra}.
Json answer_json(const VerificationReport& report);
// {productId, version, source, restored, removed, found}.
Json answer_json(const RepairOutcome& outcome);
// {productId, version, installationPath, launchPath (only when the product
// has one), relocated}.
Json answer_json(const RelocationOutcome& outcome);
// {archives, totalBytes}; an archive {artifactId, path, size, productId,
// version, inUse}.
Json answer_json(const CacheListing& listing);
// {removed, partials, records, freedBytes}.
Json answer_json(const PruneOutcome& outcome);

}  // namespace morvane
