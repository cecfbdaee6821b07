#include "downloads/transfer.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "downloads/cache.hpp"
#include "downloads/hashing_writer.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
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

// The archive's file while it arrives, opened and locked for the whole
// transfer so that a second transfer of the same artifact (another window,
// the command line) waits instead of writing into the same file. It takes
// its final name only once every check has passed.
class PartialFile {
public:
    PartialFile(fs::path path, fs::path final_path) : path_(std::move(path)), final_path_(std::move(final_path)) {}

    std::expected<void, DownloadError> open() {
        writer_.reset();
        while (true) {
            auto opened = platform::File::open_for_writing(path_);
            if (!opened) return std::unexpected(file_error(opened.error()));
            file_ = std::move(*opened);
            if (auto locked = file_.lock_exclusive(); !locked) return std::unexpected(file_error(locked.error()));
            // The holder before us may have renamed or removed the file we
            // waited on; then start over with the file now at that path.
            if (file_.is_at(path_)) break;
            close();
        }
        if (auto cut = file_.truncate(); !cut) return std::unexpected(file_error(cut.error()));
        writer_.emplace(file_);
        return {};
    }

    // Hashes and writes on the writer's own threads.
    std::expected<void, DownloadError> write(std::string_view bytes) {
        if (auto written = writer_->write(bytes); !written) return std::unexpected(file_error(written.error()));
        return {};
    }

    // Flushes the file to the disk and answers the SHA-256 of all it holds.
    // A transfer that succeeded always opened the file, even for an empty body.
    std::expected<std::string, DownloadError> finish() {
        auto hashed = writer_->finish();
        if (!hashed) return std::unexpected(file_error(hashed.error()));
        return std::move(*hashed);
    }

    // Gives the file its final name, replacing an archive there, and
    // releases the lock; from here on the file is kept.
    std::expected<void, DownloadError> commit() {
        writer_.reset();
        if (auto removed = platform::remove(final_path_); !removed) return std::unexpected(file_error(removed.error()));
        if (auto renamed = platform::rename(path_, final_path_); !renamed)
            return std::unexpected(file_error(renamed.error()));
        committed_ = true;
        close();
        return {};
    }

    // Removes the file while still holding the lock, so that a waiting
    // transfer never starts on a file that is about to disappear. A file we
    // never opened may be another transfer's and is left alone, as is one
    // committed.
    void discard() {
        writer_.reset();
        if (committed_ || !file_.is_open()) return;
        (void)platform::remove(path_);
        close();
    }

private:
    void close() { (void)file_.close(); }

    fs::path path_;
    fs::path final_path_;
    platform::File file_ = platform::File::closed();
    std::optional<HashingWriter> writer_;
    bool committed_ = false;
};

// The size the authorisation declares: more is refused as it arrives, less
// once the body is all in.
class SizeCheck {
public:
    explicit SizeCheck(std::uint64_t expected) : expected_(expected) {}

    std::expected<void, DownloadError> add(std::uint64_t bytes) {
        received_ = saturating_add(received_, bytes);
        if (received_ > expected_) return std::unexpected(failure(DownloadError::Kind::TooLarge));
        return {};
    }

    std::expected<void, DownloadError> complete() const {
        if (received_ == expected_) return {};
        DownloadError error = failure(DownloadError::Kind::SizeMismatch);
        error.expected = expected_;
        error.received = received_;
        return std::unexpected(error);
    }

    std::uint64_t received() const { return received_; }

private:
    std::uint64_t expected_;
    std::uint64_t received_ = 0;
};

std::expected<void, DownloadError> check_sha256(const std::string& digest, const std::string& authorized) {
    if (!sha256_equal(digest, authorized)) return std::unexpected(failure(DownloadError::Kind::ChecksumMismatch));
    return {};
}

// The transfer's row among the registry's download tasks.
class TaskRow {
public:
    TaskRow(const Registry& registry, DownloadTask task) : registry_(registry), task_(std::move(task)) {}

    std::expected<void, DownloadError> record(std::uint64_t downloaded, const char* status) {
        task_.downloaded_bytes = downloaded;
        task_.status = status;
        if (auto written = registry_.upsert_download_task(task_); !written)
            return std::unexpected(DownloadError::from(written.error()));
        return {};
    }

private:
    const Registry& registry_;
    DownloadTask task_;
};

// What the transfer tells on the way: the observer when the file opens and
// at most every 100 ms after, the task's row at most every second.
class Pacing {
public:
    Pacing(ProgressObserver& observer, TaskRow& row, std::uint64_t total)
        : observer_(observer), row_(row), total_(total) {}

    // The first piece is told at once too.
    std::expected<void, DownloadError> started(std::uint64_t received) {
        last_event_ = Clock::now() - 200ms;
        last_row_ = Clock::now();
        return tell(received);
    }

    std::expected<void, DownloadError> advanced(std::uint64_t received) {
        auto now = Clock::now();
        if (now - last_event_ >= 100ms) {
            MORVANE_TRY_VOID(tell(received));
            last_event_ = now;
        }
        if (now - last_row_ >= 1s) {
            MORVANE_TRY_VOID(row_.record(received, "downloading"));
            last_row_ = now;
        }
        return {};
    }

    std::expected<void, DownloadError> tell(std::uint64_t received) {
        if (auto heard = observer_.progress(Progress::transferred(received, total_)); !heard)
            return std::unexpected(failure(DownloadError::Kind::NotifyFailed, heard.error()));
        return {};
    }

private:
    ProgressObserver& observer_;
    TaskRow& row_;
    const std::uint64_t total_;
    Clock::time_point last_event_;
    Clock::time_point last_row_;
};

// The body's way into the partial file, each piece checked and paced. A
// step that fails stops the stream; its failure is kept for the caller.
class Receiver {
public:
    Receiver(PartialFile& file, SizeCheck& size, Pacing& pacing, const Cancellation* cancellation)
        : file_(file), size_(size), pacing_(pacing), cancellation_(cancellation) {}

    StreamSink sink() {
        return {[this] { return kept(head()); }, [this](std::string_view bytes) { return kept(chunk(bytes)); }};
    }

    std::optional<DownloadError> stopped_by;

private:
    std::expected<void, DownloadError> head() {
        MORVANE_TRY_VOID(file_.open());
        return pacing_.started(size_.received());
    }

    std::expected<void, DownloadError> chunk(std::string_view bytes) {
        if (cancelled(cancellation_)) return std::unexpected(failure(DownloadError::Kind::Cancelled));
        MORVANE_TRY_VOID(size_.add(bytes.size()));
        MORVANE_TRY_VOID(file_.write(bytes));
        return pacing_.advanced(size_.received());
    }

    bool kept(std::expected<void, DownloadError> step) {
        if (!step) stopped_by = std::move(step).error();
        return step.has_value();
    }

    PartialFile& file_;
    SizeCheck& size_;
    Pacing& pacing_;
    const Cancellation* cancellation_;
};

// The downloads folder, made and with room for the archive.
std::expected<fs::path, DownloadError> cache_folder(const platform::AppFolders& folders, std::uint64_t size) {
    MORVANE_TRY(downloads, downloads_folder(folders));
    if (auto room = platform::check_free_space(*downloads, size); !room)
        return std::unexpected(file_error(room.error()));
    return std::move(*downloads);
}

// Streams the body through the receiver; a stop of ours, or a cancel, is
// what the caller hears rather than the broken request.
std::expected<void, DownloadError> receive(ApiClient& http, const DownloadAuthorization& authorization,
                                           const std::optional<std::string>& access_token, Receiver& receiver,
                                           const Cancellation* cancellation) {
    // Only the service itself sees the player's token.
    std::optional<std::string> bearer = http.same_origin(authorization.url) ? access_token : std::nullopt;
    StreamSink sink = receiver.sink();
    auto status = http.stream_get(authorization.url, bearer, sink);
    if (!status) {
        if (cancelled(cancellation)) return std::unexpected(failure(DownloadError::Kind::Cancelled));
        if (receiver.stopped_by) return std::unexpected(*receiver.stopped_by);
        std::string description = status.error().kind == StreamError::Kind::Stopped
                                      ? std::string("the transfer was stopped")
                                      : status.error().description;
        return std::unexpected(failure(DownloadError::Kind::RequestFailed, description));
    }
    if (*status < 200 || *status > 299) {
        DownloadError error = failure(DownloadError::Kind::HttpStatus);
        error.status = *status;
        return std::unexpected(error);
    }
    return {};
}

// Once the body is in: flushed, checked, and only then given its final name.
std::expected<std::string, DownloadError> keep(PartialFile& partial, const SizeCheck& size,
                                               const std::string& authorized_sha256, Pacing& pacing,
                                               const Cancellation* cancellation) {
    MORVANE_TRY(digest, partial.finish());
    // The flush may have taken a while; the commit is the point after which
    // the archive is kept.
    if (cancelled(cancellation)) return std::unexpected(failure(DownloadError::Kind::Cancelled));
    MORVANE_TRY_VOID(size.complete());
    MORVANE_TRY_VOID(check_sha256(*digest, authorized_sha256));
    MORVANE_TRY_VOID(partial.commit());
    MORVANE_TRY_VOID(pacing.tell(size.received()));
    return std::move(*digest);
}

}  // namespace

std::expected<DownloadedArtifact, DownloadError> download_artifact(const platform::AppFolders& folders, ApiClient& http,
                                                                   const DownloadAuthorization& authorization,
                                                                   const std::string& product_id,
                                                                   const std::optional<std::string>& access_token,
                                                                   ProgressObserver& observer,
                                                                   const Cancellation* cancellation) {
    const std::uint64_t total = authorization.size;
    if (!is_sha256_hex(authorization.sha256)) return std::unexpected(failure(DownloadError::Kind::InvalidChecksum));
    MORVANE_TRY(downloads, cache_folder(folders, total));
    const fs::path final_path = *downloads / path_from_text(authorization.artifact_id + ".zip");
    auto registry = Registry::open(folders);
    if (!registry) return std::unexpected(DownloadError::from(registry.error()));
    auto destination = path_text_strict(final_path);
    if (!destination) return std::unexpected(failure(DownloadError::Kind::PathNotUnicode));
    TaskRow row(*registry, {authorization.artifact_id, product_id, authorization.version, *destination, 0, total, ""});
    MORVANE_TRY_VOID(row.record(0, "downloading"));

    PartialFile partial(*downloads / path_from_text(authorization.artifact_id + ".zip.part"), final_path);
    SizeCheck size(total);
    Pacing pacing(observer, row, total);
    Receiver receiver(partial, size, pacing, cancellation);
    auto digest = [&]() -> std::expected<std::string, DownloadError> {
        MORVANE_TRY_VOID(receive(http, authorization, access_token, receiver, cancellation));
        return keep(partial, size, authorization.sha256, pacing, cancellation);
    }();
    if (!digest) {
        partial.discard();
        (void)row.record(0, "failed");
        return std::unexpected(digest.error());
    }
    MORVANE_TRY_VOID(row.record(size.received(), "completed"));
    return DownloadedArtifact{authorization.artifact_id, *destination, size.received(), *digest};
}

}  // namespace morvane
