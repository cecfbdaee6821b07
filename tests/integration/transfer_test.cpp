// Archive transfers from a local HTTPS server into a real cache folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/answers.hpp"
#include "core/sha256.hpp"
#include "downloads/cache.hpp"
#include "downloads/transfer.hpp"
#include "platform/files.hpp"

#ifdef _WIN32
#include "platform/windows/file_calls.hpp"
#include "platform/windows/path_walk.hpp"
#endif
#include "support/https_server.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::HttpsServer;
using testing::kCaFile;

// The artifact's id names the archive in the cache, with ".zip" after it, and is the first column
// of its row in the database.
const std::string kArtifact = "11111111-2222-4333-8444-555555555555";

// Keeps every report of progress; can be told to refuse them.
class RecordingProgress final : public ProgressObserver {
public:
    // While this is set, each report is answered with this error and none is recorded.
    std::optional<std::string> refuse_with;

    std::expected<void, std::string> progress(const Progress& progress) override {
        if (refuse_with) return std::unexpected(*refuse_with);
        EXPECT_EQ(progress.step, Progress::Step::Transfer);
        // Transfers may report from several threads, as in TwoTransfersOfOneArtifactTakeTurns,
        // where both share this observer.
        std::lock_guard guard(mutex_);
        reports_.emplace_back(progress.done, progress.total);
        return {};
    }
    // The list is copied under the lock, so a test can walk through it without holding the mutex.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports() {
        std::lock_guard guard(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
};

// The bytes follow from their index, so a body of a given size is the same on every run. Index 1
// gives 7919 >> 3 = 989, cut to the low byte 221; index 2 gives 1979, cut to 187. The pattern
// repeats every 2048 bytes.
std::string bytes_of(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919) >> 3);
    return data;
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps Windows from translating line endings, which would change the archive's
    // bytes before they are compared.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TransferTest : public ::testing::Test {
protected:
    // The handlers read the fixture's body when a request comes, not when they are registered. A
    // test may therefore replace the body after this setup, as long as it does so before it starts
    // a download.
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/files/archive.zip", [this](const httplib::Request& req, httplib::Response& res) { archive(req, res); });
        r.Get("/files/missing.zip", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such archive", "text/plain");
        });
        // Promises more bytes than it sends, then drops the connection.
        r.Get("/files/cut.zip", [this](const httplib::Request&, httplib::Response& res) {
            // The length promised is 600000 bytes for a body of 300000. The first call sends the
            // whole body; the second comes with offset 300000 and returns false, which makes
            // httplib give up the response and close the connection.
            res.set_content_provider(body.size() * 2, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= body.size()) return false;
                                         sink.write(body.data(), body.size());
                                         return true;
                                     });
        });
        // Sends the body slowly, in pieces.
        r.Get("/files/slow.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                         // The last piece is whatever remains: a body of 300000
                                         // bytes goes out as 18 pieces of 16384 and one of 5088.
                                         size_t n = std::min<size_t>(16384, body.size() - offset);
                                         sink.write(body.data() + offset, n);
                                         return true;
                                     });
        });
        server.start();
    }

    // Serves the body and notes the Authorization header it came with.
    void archive(const httplib::Request& req, httplib::Response& res) {
        {
            // The server runs its handlers on threads of its own, so the list is guarded against
            // requests that arrive together.
            std::lock_guard guard(mutex);
            // A request without the header is noted as an empty string, so each request leaves one
            // entry and the list also shows how many came.
            authorizations.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "");
        }
        res.set_content(body, "application/zip");
    }

    // Size and digest are taken from the body as it is now, so the authorization matches what the
    // server will send. Tests that want another body must set it before they call this; tests of
    // failures change one field of the result.
    DownloadAuthorization authorization(const std::string& path = "/files/archive.zip") {
        return DownloadAuthorization{"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                                     kArtifact,
                                     "1.0.0",
                                     server.url(path),
                                     body.size(),
                                     Sha256::hex_of(body)};
    }

    std::expected<DownloadedArtifact, DownloadError> download(const DownloadAuthorization& auth,
                                                              std::optional<std::string> token = std::nullopt) {
        // The client's base address is the fixture's server, and that makes this server the origin
        // to which a token may be sent.
        auto http = ApiClient::create(ApiConfig{server.url("/api/v1"), kCaFile}).value();
        // Named here rather than through the environment, which does not
        // move the folders on Windows.
        platform::AppFolders folders{data(), dir / "cache" / platform::kAppIdentifier};
        return download_artifact(folders, http, auth, "product-1", token, progress);
    }

    std::filesystem::path data() const { return dir / "data" / platform::kAppIdentifier; }
    std::filesystem::path downloads() const { return dir / "cache" / platform::kAppIdentifier / "downloads"; }
    // The query has no condition, so it returns all the rows of the table as text, columns parted
    // by "|" and a newline after each row. Comparing it with a single line also shows that there
    // is no second row.
    std::string row() const {
        return testing::sqlite_query(data() / "launcher.sqlite3",
                                     "SELECT id, product_id, version, downloaded_bytes, total_bytes, status FROM "
                                     "download_tasks");
    }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        // With the error code the iterator does not throw for a folder that was never made: the
        // loop ends at once and the list is empty, which is what the failure tests expect.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(downloads(), ignored))
            names.push_back(entry.path().filename().string());
        // The order in which a directory is listed is not specified, so the names are sorted
        // before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    RecordingProgress progress;
    HttpsServer server;
    std::string body = bytes_of(300000);
    std::mutex mutex;
    std::vector<std::string> authorizations;
};

TEST_F(TransferTest, StoresAVerifiedArchiveAndReportsProgress) {
    auto auth = authorization();
    // An upper-case digest must be accepted as the same checksum. The cast to unsigned char is
    // needed because toupper is undefined for negative values, which a plain char may hold.
    for (auto& c : auth.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto result = download(auth);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->artifact_id, kArtifact);
    EXPECT_EQ(result->path, (downloads() / (kArtifact + ".zip")).string());
    EXPECT_EQ(result->bytes, body.size());
    EXPECT_EQ(result->sha256, Sha256::hex_of(body)) << "the digest is written in lower case";
    EXPECT_EQ(read_file(result->path), body);
    // Only the finished archive may be left; a working file ending in ".part" would appear here as
    // a second name.
    EXPECT_EQ(cache_files(), std::vector<std::string>{kArtifact + ".zip"});
    EXPECT_EQ(row(), kArtifact + "|product-1|1.0.0|300000|300000|completed\n");
    EXPECT_EQ(json::to_text(answer_json(*result)).substr(0, 14), R"({"artifactId":)");

    auto seen = progress.reports();
    // Besides the opening report with 0 bytes and the closing one with all 300000, at least one
    // must come while the data arrives.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{300000}));
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{300000}, std::uint64_t{300000}));
    // Reports may repeat a count but must not go backwards, or a progress bar would jump back.
    std::uint64_t last = 0;
    for (const auto& [done, total] : seen) {
        EXPECT_EQ(total, 300000u);
        EXPECT_GE(done, last);
        last = done;
    }
}

#ifdef _WIN32
// The folders Windows was asked to create, through the platform layer's
// table of file calls, while it lives.
class CreatedFolders {
public:
    // One instance may live at a time: a second would take the first one's recorder for the real
    // call, and the recorder would then call itself without end. The list is static and outlives
    // an instance, so it is cleared here.
    CreatedFolders() {
        real_ = platform::windows::file_calls().create_directory;
        paths_.clear();
        // The table holds a plain function pointer, and only a lambda without captures converts to
        // one. The real call and the list are static members for that reason.
        platform::windows::file_calls().create_directory = [](LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
            paths_.emplace_back(path);
            return real_(path, security);
        };
    }
    CreatedFolders(const CreatedFolders&) = delete;
    CreatedFolders& operator=(const CreatedFolders&) = delete;
    // The table belongs to the whole process, so the real call must go back in before other tests
    // use the platform layer.
    ~CreatedFolders() { platform::windows::file_calls().create_directory = real_; }
    static const std::vector<std::wstring>& paths() { return paths_; }

private:
    static inline decltype(&::CreateDirectoryW) real_ = nullptr;
    static inline std::vector<std::wstring> paths_;
};
#endif

// The launcher's own folders at any length: on Windows past MAX_PATH only
// the long form ("\\?\") reaches them, common enough below a Russian
// user name. The cache's folder is made, its archive replaced by a second
// transfer and listed with its size there.
TEST_F(TransferTest, ACacheFolderPastMaxPathServesAsAnyOther) {
    // The name has 48 characters, so each pass of the loop adds 49 with the separator until the
    // path is over 300, beyond the 260 of MAX_PATH. No single name comes near a file system's own
    // limit.
    const std::string long_name = "a long folder name for the cache of the launcher";
    auto cache = dir / "cache";
    while (cache.native().size() <= 300) cache /= long_name;
    auto http = ApiClient::create(ApiConfig{server.url("/api/v1"), kCaFile}).value();
    platform::AppFolders folders{data(), cache};
#ifdef _WIN32
    // Wine reaches a path past MAX_PATH in any form, so what the launcher
    // asks of Windows is seen: the folders are made through the platform
    // layer, each by its long form.
    CreatedFolders created;
#endif
    // The first pass has to make the folders; the second finds them there and replaces the archive
    // of the first.
    for (int transfer = 0; transfer < 2; ++transfer) {
        SCOPED_TRACE(transfer);
        auto result = download_artifact(folders, http, authorization(), "product-1", std::nullopt, progress);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->bytes, body.size());
    }
    auto listed = list_cache(folders);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    // Both transfers were for the same artifact, so the cache must list one archive and not two.
    ASSERT_EQ(listed->archives.size(), 1u);
    EXPECT_EQ(listed->archives[0].size, body.size());
#ifdef _WIN32
    const std::wstring downloads = platform::windows::long_path(cache / "downloads");
    EXPECT_NE(std::find(created.paths().begin(), created.paths().end(), downloads), created.paths().end())
        << "the downloads folder was made elsewhere";
    for (const auto& path : created.paths()) EXPECT_TRUE(path.starts_with(L"\\\\?\\")) << path.size();
#endif
    // The temporary folder's own removal stops at MAX_PATH on Windows.
    auto top = platform::Folder::open(dir / "cache");
    ASSERT_TRUE(top.has_value()) << top.error();
    // All the nested folders lie below the first one of this name, so removing that one tree
    // clears the whole long path.
    EXPECT_TRUE(top->remove_tree(long_name).has_value());
}

TEST_F(TransferTest, SlowTransfersAreThrottledToTenEventsASecond) {
    body = bytes_of(16384 * 30);  // about 0.9 s at one piece per 30 ms
    auto result = download(authorization("/files/slow.zip"));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    auto seen = progress.reports();
    // 0 bytes, at most one per 100 ms while receiving, and the final one.
    EXPECT_LE(seen.size(), 2u + 11u);
    // The upper bound alone would also hold if nothing were reported on the way. The first and
    // last reports make two, so at least three must come during the transfer.
    EXPECT_GE(seen.size(), 5u);
}

TEST_F(TransferTest, FailuresLeaveNoPartialFileAndAFailedRow) {
    struct Case {
        std::string what;
        DownloadAuthorization auth;
        std::string text;
    };
    auto short_size = authorization();
    // The server still sends 300000 bytes while 300010 are authorized, so the shortfall shows only
    // when the response has ended. With 10 authorized, as in the next case, the very same body is
    // too much.
    short_size.size = body.size() + 10;
    auto too_large = authorization();
    too_large.size = 10;
    auto wrong_sum = authorization();
    wrong_sum.sha256 = Sha256::hex_of("something else");
    const Case cases[] = {
        {"size mismatch", short_size,
         "download size mismatch: expected " + std::to_string(body.size() + 10) + ", received " +
             std::to_string(body.size())},
        {"too large", too_large, "download is larger than the authorized size"},
        {"checksum", wrong_sum, "download checksum mismatch"},
        {"404", authorization("/files/missing.zip"), "download returned HTTP 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = download(c.auth);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), c.text);
        EXPECT_EQ(result.error().kind == DownloadError::Kind::Api, false);
        EXPECT_TRUE(cache_files().empty());
        // The count of bytes goes back to 0 although some cases received the whole body, since
        // nothing of it was kept. The cases share one artifact, so each must reuse its single row;
        // the total is the size that was authorized.
        EXPECT_EQ(row(), kArtifact + "|product-1|1.0.0|0|" + std::to_string(c.auth.size) + "|failed\n");
    }

    // The 300000 bytes that arrive have the authorized size and digest, so only the broken
    // connection tells that the response was cut short. That alone must fail the transfer.
    auto cut = download(authorization("/files/cut.zip"));
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().display().starts_with("download request failed: ")) << cut.error().display();
    EXPECT_TRUE(cache_files().empty());

    // Starting and stopping a server yields an address at which nothing listens any more, and so a
    // connection that fails.
    HttpsServer closed;
    closed.start();
    auto unreachable = authorization();
    unreachable.url = closed.url("/files/archive.zip");
    closed.stop();
    EXPECT_EQ(download(unreachable).error().display(),
              "download request failed: error sending request for url (" + unreachable.url + ")");
}

TEST_F(TransferTest, AMalformedChecksumTouchesNothing) {
    // The first digest has 63 digits, one too few. The second has the right length of 64 but
    // begins with "g", which is no hexadecimal digit.
    for (std::string sha : {Sha256::hex_of("x").substr(1), "g" + Sha256::hex_of("x").substr(1)}) {
        auto auth = authorization();
        auth.sha256 = sha;
        auto result = download(auth);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().display(), "API returned an invalid SHA-256 checksum");
        // The checksum must be checked before anything else is done: neither the cache folder nor
        // the one for the database may have been made.
        EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
        EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    }
}

TEST_F(TransferTest, EmptyArchivesAndLeftoversFromEarlierRuns) {
    std::filesystem::create_directories(downloads());
    // This is the name a transfer writes under before the archive is finished. If the new transfer
    // appended to the leftover, the content would not equal the body below. The unnamed streams
    // close at the end of their statements, so neither file is still open when the download
    // begins.
    std::ofstream(downloads() / (kArtifact + ".zip.part")) << "left by a killed transfer, longer than the body";
    std::ofstream(downloads() / (kArtifact + ".zip")) << "an older archive";
    auto replaced = download(authorization());
    ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
    EXPECT_EQ(read_file(replaced->path), body);
    EXPECT_EQ(cache_files(), std::vector<std::string>{kArtifact + ".zip"});

    // The next authorization is computed from the empty body, so its size is 0 and its digest that
    // of no bytes. The transfer must still replace the archive just stored and finish normally.
    body.clear();
    auto empty = download(authorization());
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->bytes, 0u);
    // Even with nothing to receive a last report is made, 0 of 0, so whoever watches the progress
    // must not divide by the total.
    EXPECT_EQ(progress.reports().back(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST_F(TransferTest, TheTokenGoesOnlyToTheServiceItself) {
    ASSERT_TRUE(download(authorization()).has_value());
    ASSERT_TRUE(download(authorization(), "access-1").has_value());
    std::vector<std::string> expected{"", "Bearer access-1"};
    // The same server on another port is another origin.
    HttpsServer other;
    // The second server hands its requests to the same method, so all of them end up in one list
    // in the order they were made.
    other.routes().Get("/files/archive.zip",
                       [this](const httplib::Request& req, httplib::Response& res) { archive(req, res); });
    other.start();
    auto elsewhere = authorization();
    elsewhere.url = other.url("/files/archive.zip");
    ASSERT_TRUE(download(elsewhere, "access-1").has_value());
    expected.push_back("");
#ifndef _WIN32
    // So is the same port under another host name (Wine's Schannel would
    // refuse the address form that stands for it there).
    elsewhere.url = "https://localhost:" + std::to_string(server.port()) + "/files/archive.zip";
    ASSERT_TRUE(download(elsewhere, "access-1").has_value());
    expected.push_back("");
#endif
    // The downloads to other origins succeeded and left their entries, so the token was held back
    // and the request itself was still made.
    EXPECT_EQ(authorizations, expected);
}

TEST_F(TransferTest, RefusedEventsFailTheTransfer) {
    // The very first report is refused, and that must end the transfer as an error and not be
    // passed over.
    progress.refuse_with = "the window is gone";
    auto result = download(authorization());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "failed to notify the interface: the window is gone");
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(TransferTest, TwoTransfersOfOneArtifactTakeTurns) {
    // Twelve pieces at 30 ms each keep a transfer going for about 0.36 s, long enough for the
    // second thread to begin while the first is at work. The body is set before the threads start,
    // and they only read it.
    body = bytes_of(16384 * 12);
    // Both results start out as errors, so a thread that never stored its own would fail the
    // assertions below.
    std::expected<DownloadedArtifact, DownloadError> first = std::unexpected(DownloadError{}),
                                                     second = std::unexpected(DownloadError{});
    std::thread a([&] { first = download(authorization("/files/slow.zip")); });
    std::thread b([&] { second = download(authorization("/files/slow.zip")); });
    a.join();
    b.join();
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_TRUE(second.has_value()) << second.error().display();
    EXPECT_EQ(read_file(first->path), body);
    // If the two had written to the same working file at once, the content or the list of files
    // would show it. One archive, complete and without a ".part" beside it, means that they took
    // turns.
    EXPECT_EQ(cache_files(), std::vector<std::string>{kArtifact + ".zip"});
}

}  // namespace
}  // namespace morvane
