/*
 * Compares what lies in the downloads folder with the registry's download records and installed
 * versions, to list archives or prune them. Listing and pruning both work from one snapshot built
 * by read_contents, which ties a file to its record through the artifact id in the file name.
 * Pruning takes the cache lock exclusively before it reads the snapshot, then removes partial
 * files, archives and records in that order, since the first two passes decide which records must
 * stay. Failures reach the caller as DownloadError, whichever layer they come from.
 */
#include "downloads/cache.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

constexpr std::string_view kArchiveSuffix = ".zip";
// Does not end in ".zip", so a partial file can never pass for an archive. The artifact id is what
// precedes the suffix: "abc.zip.part" and "abc.zip" both belong to "abc".
constexpr std::string_view kPartialSuffix = ".zip.part";
// Beside the archives; neither suffix, so never listed as one.
constexpr std::string_view kLockName = ".cache.lock";

DownloadError file_error(std::string reason) {
    DownloadError error;
    error.kind = DownloadError::Kind::FileOperation;
    error.reason = std::move(reason);
    return error;
}

// A step's failure as the cache's: a file step's text as a file operation,
// a registry failure whole.
DownloadError as_download_error(std::string reason) { return file_error(std::move(reason)); }
DownloadError as_download_error(RegistryError error) { return DownloadError::from(std::move(error)); }

// Lets MORVANE_TRY, which passes an error on unchanged, be used on calls that fail with other
// error types. The type E picks the as_download_error overload.
template <class T, class E>
std::expected<T, DownloadError> step(std::expected<T, E> outcome) {
    if (!outcome) return std::unexpected(as_download_error(std::move(outcome).error()));
    // A void outcome has no value to move out, so that branch must not be compiled for it.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*outcome);
    }
}

// Only opens the lock file; share and alone then choose the mode. Going through downloads_folder
// first makes sure there is a folder to hold it.
std::expected<platform::File, DownloadError> open_lock(const platform::AppFolders& folders) {
    MORVANE_TRY(downloads, downloads_folder(folders));
    return step(platform::File::open_for_writing(*downloads / path_from_text(kLockName)));
}

// What the cache holds, read from its folder and the registry.
struct Contents {
    fs::path folder;
    std::vector<CachedArchive> archives;
    std::vector<std::string> partials;  // names in the folder
    std::vector<DownloadTask> records;
    // Pairs, because a product id alone is not enough: with 1.3.0 of a product installed, its
    // 1.2.0 archive is not in use.
    std::set<std::pair<std::string, std::string>> installed;  // product id, version
};

std::expected<Contents, DownloadError> read_contents(const platform::AppFolders& folders) {
    Contents contents;
    MORVANE_TRY(downloads, downloads_folder(folders));
    contents.folder = *downloads;
    MORVANE_TRY(registry, step(Registry::open(folders)));
    MORVANE_TRY(records, step(registry->list_download_tasks()));
    MORVANE_TRY(products, step(registry->list_installed()));
    contents.records = std::move(*records);
    for (const auto& product : *products) contents.installed.emplace(product.product_id, product.version);
    std::map<std::string, const DownloadTask*> by_id;
    // These pointers stay valid only while contents.records is neither resized nor reassigned, so
    // it must be complete before this loop. The map is gone before contents is handed to the
    // caller.
    for (const auto& record : contents.records) by_id[record.id] = &record;

    MORVANE_TRY(folder, step(platform::Folder::open(*downloads)));
    MORVANE_TRY(names, step(folder->names()));
    // Makes the result independent of the order in which the folder yields its names.
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        MORVANE_TRY(kind, step(folder->node_kind(name)));
        // A folder that happens to be called "abc.zip" is neither listed nor pruned.
        if (*kind != NodeKind::File) continue;
        if (name.ends_with(kPartialSuffix)) {
            contents.partials.push_back(name);
            continue;
        }
        if (!name.ends_with(kArchiveSuffix)) continue;
        CachedArchive archive;
        archive.artifact_id = name.substr(0, name.size() - kArchiveSuffix.size());
        const fs::path path = *downloads / path_from_text(name);
        archive.path = path_text(path);
        MORVANE_TRY(size, step(platform::file_size(path)));
        archive.size = *size;
        // Without a record the product and version stay empty and in_use stays false, so the
        // archive is still listed, and a prune removes it even without `all`.
        if (auto record = by_id.find(archive.artifact_id); record != by_id.end()) {
            archive.product_id = record->second->product_id;
            archive.version = record->second->version;
            archive.in_use = contents.installed.contains({*archive.product_id, *archive.version});
        }
        contents.archives.push_back(std::move(archive));
    }
    return contents;
}

}  // namespace

// Failing to locate the folder is reported as CacheDirectory, failing to create it as
// FileOperation.
std::expected<fs::path, DownloadError> downloads_folder(const platform::AppFolders& folders) {
    auto downloads = folders.downloads();
    if (!downloads) {
        DownloadError error;
        error.kind = DownloadError::Kind::CacheDirectory;
        error.reason = downloads.error();
        return std::unexpected(error);
    }
    if (auto made = platform::create_directories(*downloads); !made) return std::unexpected(file_error(made.error()));
    return *downloads;
}

std::expected<CacheUse, DownloadError> CacheUse::share(const platform::AppFolders& folders) {
    MORVANE_TRY(file, open_lock(folders));
    MORVANE_TRY_VOID(step(file->lock_shared()));
    return CacheUse(std::move(*file));
}

std::expected<CacheUse, DownloadError> CacheUse::alone(const platform::AppFolders& folders) {
    MORVANE_TRY(file, open_lock(folders));
    MORVANE_TRY_VOID(step(file->lock_exclusive()));
    return CacheUse(std::move(*file));
}

std::expected<CacheListing, DownloadError> list_cache(const platform::AppFolders& folders) {
    MORVANE_TRY(contents, read_contents(folders));
    CacheListing listing;
    for (auto& archive : contents->archives) {
        listing.total_bytes = saturating_add(listing.total_bytes, archive.size);
        listing.archives.push_back(std::move(archive));
    }
    return listing;
}

// Stops at the first failure and returns only that error; what was removed up to then stays
// removed and is not reported.
std::expected<PruneOutcome, DownloadError> prune_cache(const platform::AppFolders& folders, bool all) {
    // Never read again, but the name keeps the lock held until the function returns. It has to
    // come before read_contents, or users of the cache could change it between the snapshot and
    // the removals.
    MORVANE_TRY(alone, CacheUse::alone(folders));
    MORVANE_TRY(contents, read_contents(folders));
    MORVANE_TRY(registry, step(Registry::open(folders)));
    MORVANE_TRY(folder, step(platform::Folder::open(contents->folder)));
    PruneOutcome outcome;

    // A transfer holds its partial file locked until it is done with it.
    std::set<std::string> live;
    for (const auto& name : contents->partials) {
        const std::string id = name.substr(0, name.size() - kPartialSuffix.size());
        MORVANE_TRY(partial, step(platform::File::open_for_writing(contents->folder / path_from_text(name))));
        // download_artifact does not take the cache lock itself, so the partial file's own lock is
        // what shows a running transfer. Trying instead of waiting keeps a prune from hanging
        // until a long download ends.
        MORVANE_TRY(not_in_use, step(partial->try_lock_exclusive()));
        if (!*not_in_use) {
            live.insert(id);
            continue;
        }
        // Removed while held, so a transfer that waits for the lock starts
        // on a new file, as it does after any other holder.
        MORVANE_TRY_VOID(step(folder->remove_file(name)));
        outcome.partials.push_back(path_text(contents->folder / path_from_text(name)));
    }

    std::set<std::string> kept;
    for (const auto& archive : contents->archives) {
        if (!all && archive.in_use) {
            kept.insert(archive.artifact_id);
            continue;
        }
        // The file goes before its record. If the removal fails, the record is still there for the
        // next prune; if a later step fails instead, the leftover record is picked up by the loop
        // below on another run.
        MORVANE_TRY_VOID(step(folder->remove_file(archive.artifact_id + std::string(kArchiveSuffix))));
        outcome.freed_bytes = saturating_add(outcome.freed_bytes, archive.size);
        outcome.removed.push_back(archive);
    }
    for (const auto& record : contents->records) {
        // A running transfer keeps its record even with `all`. When an artifact is being
        // downloaded again, its old archive may have been removed above, yet its id is in live and
        // the record stays.
        if (kept.contains(record.id) || live.contains(record.id)) continue;
        // A record without its archive still says which version an
        // installation came from; only --all lets an installed one's go.
        if (!all && contents->installed.contains({record.product_id, record.version})) continue;
        MORVANE_TRY_VOID(step(registry->remove_download_task(record.id)));
        outcome.records.push_back(record.id);
    }
    return outcome;
}

}  // namespace morvane
