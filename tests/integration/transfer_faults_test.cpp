// A connection the network resets in the middle of an archive transfer.
#include <gtest/gtest.h>

#include <iostream>

#include "commands/product_events.hpp"
#include "core/sha256.hpp"
#include "downloads/transfer.hpp"
#include "support/https_server.hpp"
#include "support/recording_events.hpp"
#include "support/resetting_proxy.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

const std::string kArtifact = "11111111-2222-4333-8444-555555555555";

// Each round sends the archive request through a proxy that cuts the connection, then checks the
// error text, the cache folder and the task row. Both rounds share one database, so the second
// also shows that a repeated failure leaves one row for the artifact.
TEST(TransferResetTest, AResetConnectionLeavesNoPartialFileAndAFailedRow) {
    testing::TempDir dir;
    // Must be in place before AppFolders::resolve() runs in the loop, so that the cache and
    // database paths checked below lie inside the temporary folder.
    testing::ScopedEnv env{{"XDG_CACHE_HOME", (dir / "cache").c_str()}, {"XDG_DATA_HOME", (dir / "data").c_str()}};
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
    testing::HttpsServer server;
    server.routes().Get("/files/archive.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/zip");
    });
    server.start();
    auto downloads = dir / "cache" / "ru.heronwick.launcher" / "downloads";

    // During the TLS handshake, and after part of the body.
    for (std::size_t reset_after : {std::size_t(300), std::size_t(120000)}) {
        SCOPED_TRACE("reset after " + std::to_string(reset_after) + " bytes");
        // A new proxy for each round starts its count of resets afresh. The larger limit, 120000,
        // is below the 300000 bytes of the body, so neither round can deliver the whole archive.
        testing::ResettingProxy proxy(server.port(), reset_after);
        ASSERT_NE(proxy.port(), 0);
        DownloadAuthorization authorization{"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                                            kArtifact,
                                            "1.0.0",
                                            "https://127.0.0.1:" + std::to_string(proxy.port()) + "/files/archive.zip",
                                            body.size(),
                                            Sha256::hex_of(body)};
        // The API address names the server directly, while the authorized URL names the proxy, so
        // only the archive request meets the reset.
        auto http = ApiClient::create(ApiConfig{server.url("/api/v1"), testing::kCaFile}).value();
        testing::RecordingEvents events;
        auto folders = platform::AppFolders::resolve();
        ProductEvents observer(events, "product-1");
        auto result = download_artifact(folders, http, authorization, "product-1", std::nullopt, observer);
        ASSERT_FALSE(result.has_value());
        std::cout << "reset after " << reset_after << " bytes: " << result.error().display() << "\n";
        EXPECT_TRUE(result.error().display().starts_with("download request failed: ")) << result.error().display();
        EXPECT_EQ(proxy.resets(), 1);
        // is_empty throws when the folder does not exist, so this also requires that the transfer
        // got as far as creating it.
        EXPECT_TRUE(std::filesystem::is_empty(downloads));
        // The row reads id|0|300000|failed in both rounds: bytes received before the reset are not
        // kept as progress, since there is no partial file to resume from.
        EXPECT_EQ(testing::sqlite_query(dir / "data/ru.heronwick.launcher/launcher.sqlite3",
                                        "SELECT id, downloaded_bytes, total_bytes, status FROM download_tasks"),
                  kArtifact + "|0|" + std::to_string(body.size()) + "|failed\n");
    }
}

}  // namespace
}  // namespace morvane
