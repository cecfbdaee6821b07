// The download cache in hand: which archives it keeps, whose they are, and
// pruning those no installed version uses. Installations and repairs hold
// the cache shared from the transfer to their last read of the archive, so
// a prune, which holds it alone, never takes an archive from under them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "downloads/download_error.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace morvane {

// The folder the archives are kept in, made if it is not there yet.
std::expected<std::filesystem::path, DownloadError> downloads_folder(const platform::AppFolders& folders);

// The cache's lock, held until it goes.
class CacheUse {
public:
    // Waits while a prune runs; any number of users share it.
    static std::expected<CacheUse, DownloadError> share(const platform::AppFolders& folders);
    // Waits until no installation or repair uses the cache.
    static std::expected<CacheUse, DownloadError> alone(const platform::AppFolders& folders);

private:
    explicit CacheUse(platform::File file) : file_(std::move(file)) {}
    platform::File file_;
};

struct CachedArchive {
    std::string artifact_id;
    std::string path;
    std::uint64_t size = 0;
    // From the archive's download record; none when the record is gone (the
    // product was uninstalled since).
    std::optional<std::string> product_id;
    std::optional<std::string> version;
    // An installed product's installed version was downloaded as it.
    bool in_use = false;
};

struct CacheListing {
    std::vector<CachedArchive> archives;  // by artifact id
    std::uint64_t total_bytes = 0;
};

struct PruneOutcome {
    std::vector<CachedArchive> removed;  // archives removed, with their records
    std::vector<std::string> partials;   // paths of stale partial files removed
    std::vector<std::string> records;    // artifact ids of records removed
    std::uint64_t freed_bytes = 0;
};

std::expected<CacheListing, DownloadError> list_cache(const platform::AppFolders& folders);

// Removes the archives no installed version uses (every one with `all`)
// and their download records, records whose archive is gone and whose
// transfer is over, and partial files that no transfer holds.
std::expected<PruneOutcome, DownloadError> prune_cache(const platform::AppFolders& folders, bool all);

}  // namespace morvane
