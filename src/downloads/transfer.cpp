#include "downloads/transfer.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "downloads/hashing_writer.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

DownloadError failure(DownloadError::Kind kind, std::string reason = {}) {
    DownloadError error;
    error.kind = kind;
    error.reason = std::move(reason);
    return error;
}

DownloadError file_error(std::string os_error) {
    return failure(DownloadError::Kind::FileOperation, std::move(os_error));
}

// The partial file, opened and locked for the whole transfer so that a second
// transfer of the same artifact (another window, the command line) waits
// instead of writing into the same file.
class PartialFile {
public:
    std::expected<void, DownloadError> open_locked(const std::filesystem::path& path) {
        while (true) {
            auto opened = platform::File::open_for_writing(path);
            if (!opened) return std::unexpected(file_error(opened.error()));
            file_ = std::move(*opened);
            if (auto locked = file_.lock_exclusive(); !locked) return std::unexpected(file_error(locked.error()));
            // The holder before us may have renamed or removed the file we
            // waited on; then start over with the file now at that path.
            if (file_.is_at(path)) break;
            close();
        }
        if (auto cut = file_.truncate(); !cut) return std::unexpected(file_error(cut.error()));
        return {};
    }

    platform::File& file() { return file_; }

    // Releases the lock.
    void close() { (void)file_.close(); }

    // Removes the file while still holding the lock, so that a waiting
    // transfer never starts on a file that is about to disappear. A file we
    // never opened may be another transfer's and is left alone.
    void discard(const std::filesystem::path& path) {
        if (!file_.is_open()) return;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        close();
    }

private:
    platform::File file_ = platform::File::closed();
};

}  // namespace

std::expected<DownloadedArtifact, DownloadError> download_artifact(const platform::AppFolders& folders, ApiClient& http,
                                                                   const DownloadAuthorization& authorization,
                                                                   const std::string& product_id,
                                                                   const std::optional<std::string>& access_token,
                                                                   TransferObserver& observer,
                                                                   const Cancellation* cancellation) {
    const std::uint64_t total = authorization.size;
    if (!is_sha256_hex(authorization.sha256)) return std::unexpected(failure(DownloadError::Kind::InvalidChecksum));

    auto downloads = folders.downloads();
    if (!downloads) return std::unexpected(failure(DownloadError::Kind::CacheDirectory, downloads.error()));
    std::error_code error;
    std::filesystem::create_directories(*downloads, error);
    if (error) return std::unexpected(file_error(os_error_text(error.value())));
    if (auto room = platform::check_free_space(*downloads, total); !room)
        return std::unexpected(file_error(room.error()));
    auto final_path = *downloads / path_from_text(authorization.artifact_id + ".zip");
    auto partial_path = *downloads / path_from_text(authorization.artifact_id + ".zip.part");

    auto opened_registry = Registry::open(folders);
    if (!opened_registry) return std::unexpected(DownloadError::from(opened_registry.error()));
    const Registry& registry = *opened_registry;
    auto destination = path_text_strict(final_path);
    if (!destination) return std::unexpected(failure(DownloadError::Kind::PathNotUnicode));
    DownloadTask task{
        authorization.artifact_id, product_id, authorization.version, *destination, 0, total, "downloading"};
    if (auto written = registry.upsert_download_task(task); !written)
        return std::unexpected(DownloadError::from(written.error()));

    PartialFile partial;
    std::uint64_t received = 0;
    bool moved = false;
    std::string digest;

    auto transfer = [&]() -> std::expected<void, DownloadError> {
        std::optional<DownloadError> stopped_by;
        auto emit = [&]() -> bool {
            auto sent = observer.transferred(received, total);
            if (!sent) stopped_by = failure(DownloadError::Kind::NotifyFailed, sent.error());
            return sent.has_value();
        };
        std::optional<HashingWriter> writer;
        auto last_event = Clock::now() - 200ms;
        auto last_row = Clock::now();

        StreamSink sink;
        sink.head = [&] {
            if (auto opened = partial.open_locked(partial_path); !opened) {
                stopped_by = opened.error();
                return false;
            }
            writer.emplace(partial.file());
            last_event = Clock::now() - 200ms;
            last_row = Clock::now();
            return emit();
        };
        sink.chunk = [&](std::string_view chunk) {
            if (cancelled(cancellation)) {
                stopped_by = failure(DownloadError::Kind::Cancelled);
                return false;
            }
            received = saturating_add(received, chunk.size());
            if (received > total) {
                stopped_by = failure(DownloadError::Kind::TooLarge);
                return false;
            }
            if (auto written = writer->write(chunk); !written) {
                stopped_by = file_error(written.error());
                return false;
            }
            auto now = Clock::now();
            if (now - last_event >= 100ms) {
                if (!emit()) return false;
                last_event = now;
            }
            if (now - last_row >= 1s) {
                task.downloaded_bytes = received;
                if (auto written = registry.upsert_download_task(task); !written) {
                    stopped_by = DownloadError::from(written.error());
                    return false;
                }
                last_row = now;
            }
            return true;
        };

        // Only the service itself sees the player's token.
        std::optional<std::string> bearer = http.same_origin(authorization.url) ? access_token : std::nullopt;
        auto status = http.stream_get(authorization.url, bearer, sink);
        if (!status) {
            if (cancelled(cancellation)) return std::unexpected(failure(DownloadError::Kind::Cancelled));
            if (stopped_by) return std::unexpected(*stopped_by);
            std::string description = status.error().kind == StreamError::Kind::Stopped
                                          ? std::string("the transfer was stopped")
                                          : status.error().description;
            return std::unexpected(failure(DownloadError::Kind::RequestFailed, description));
        }
        if (*status < 200 || *status > 299) {
            DownloadError e = failure(DownloadError::Kind::HttpStatus);
            e.status = *status;
            return std::unexpected(e);
        }
        // A success always passed through head, even with an empty body.
        auto hashed = writer->finish();
        if (!hashed) return std::unexpected(file_error(hashed.error()));
        // The flush may have taken a while; the move is the point after which
        // the archive is kept.
        if (cancelled(cancellation)) return std::unexpected(failure(DownloadError::Kind::Cancelled));
        if (received != total) {
            DownloadError e = failure(DownloadError::Kind::SizeMismatch);
            e.expected = total;
            e.received = received;
            return std::unexpected(e);
        }
        digest = std::move(*hashed);
        if (!sha256_equal(digest, authorization.sha256))
            return std::unexpected(failure(DownloadError::Kind::ChecksumMismatch));
        std::error_code removed;
        if (std::filesystem::remove(final_path, removed); removed)
            return std::unexpected(file_error(os_error_text(removed.value())));
        if (auto renamed = platform::rename(partial_path, final_path); !renamed)
            return std::unexpected(file_error(renamed.error()));
        moved = true;
        partial.close();
        if (!emit()) return std::unexpected(*stopped_by);
        return {};
    };

    if (auto done = transfer(); !done) {
        if (moved) {
            partial.close();
        } else {
            partial.discard(partial_path);
        }
        task.downloaded_bytes = 0;
        task.status = "failed";
        (void)registry.upsert_download_task(task);
        return std::unexpected(done.error());
    }

    task.downloaded_bytes = received;
    task.status = "completed";
    if (auto written = registry.upsert_download_task(task); !written)
        return std::unexpected(DownloadError::from(written.error()));
    return DownloadedArtifact{authorization.artifact_id, *destination, received, digest};
}

}  // namespace morvane
