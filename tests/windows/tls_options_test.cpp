// What every transfer asks of Schannel about certificate revocation. Windows
// checks revocation strictly unless told otherwise, and a check that cannot
// be answered (offline, a captive portal, an antivirus product's re-signing
// root, the local presets' CA: none of them names a revocation point) then
// fails the request. Wine checks no revocation at all, so the outcome cannot
// be watched here; what can is the mask each transfer runs with. libcurl
// cannot read CURLOPT_SSL_OPTIONS back, so this program is linked with the
// libcurl calls wrapped (-Wl,--wrap, tests/windows/CMakeLists.txt): the
// wrappers keep each handle's masks and note them whenever a transfer starts.
#include <gtest/gtest.h>

// clang-format off
#include "support/https_server.hpp"  // <winsock2.h> before <windows.h>
// clang-format on
#include <curl/curl.h>

#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/sha256.hpp"
#include "downloads/transfer.hpp"
#include "redeem.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Masks {
    long ssl = 0;
    long proxy_ssl = 0;
};

struct Seen {
    std::mutex mutex;
    std::map<CURL*, Masks> handles;  // what each live handle has been told
    std::vector<Masks> transfers;    // what each curl_easy_perform ran with
};

Seen& seen() {
    static Seen all;
    return all;
}

}  // namespace

extern "C" {
CURLcode __real_curl_easy_setopt(CURL* curl, CURLoption option, ...);
CURLcode __real_curl_easy_perform(CURL* curl);
void __real_curl_easy_reset(CURL* curl);
void __real_curl_easy_cleanup(CURL* curl);

// The argument's type follows from the option's number, as libcurl reads it.
CURLcode __wrap_curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        long value = va_arg(arguments, long);
        if (option == CURLOPT_SSL_OPTIONS || option == CURLOPT_PROXY_SSL_OPTIONS) {
            std::lock_guard guard(seen().mutex);
            auto& masks = seen().handles[curl];
            (option == CURLOPT_SSL_OPTIONS ? masks.ssl : masks.proxy_ssl) = value;
        }
        result = __real_curl_easy_setopt(curl, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = __real_curl_easy_setopt(curl, option, va_arg(arguments, curl_off_t));
    } else {
        result = __real_curl_easy_setopt(curl, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

CURLcode __wrap_curl_easy_perform(CURL* curl) {
    {
        std::lock_guard guard(seen().mutex);
        seen().transfers.push_back(seen().handles[curl]);
    }
    return __real_curl_easy_perform(curl);
}

// A reset handle has its options back at libcurl's defaults.
void __wrap_curl_easy_reset(CURL* curl) {
    {
        std::lock_guard guard(seen().mutex);
        seen().handles.erase(curl);
    }
    __real_curl_easy_reset(curl);
}

void __wrap_curl_easy_cleanup(CURL* curl) {
    {
        std::lock_guard guard(seen().mutex);
        seen().handles.erase(curl);
    }
    __real_curl_easy_cleanup(curl);
}
}  // extern "C"

namespace morvane {
namespace {

using testing::HttpsServer;
using testing::kCaFile;

const std::string kArchive = "archive bytes";

class NoProgress final : public ProgressObserver {
public:
    std::expected<void, std::string> progress(const Progress&) override { return {}; }
};

std::vector<Masks> transfers_of(const std::function<void()>& work) {
    std::size_t before;
    {
        std::lock_guard guard(seen().mutex);
        before = seen().transfers.size();
    }
    work();
    std::lock_guard guard(seen().mutex);
    return {seen().transfers.begin() + static_cast<std::ptrdiff_t>(before), seen().transfers.end()};
}

TEST(TlsOptionsTest, EveryTransferChecksRevocationBestEffort) {
    HttpsServer server;
    server.routes().Post("/api/v1/auth/logout",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.routes().Get("/files/archive.zip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kArchive, "application/zip");
    });
    server.routes().Post("/api/v1/auth/launch-code/redeem", [](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"code":"INVALID_LAUNCH_CODE"})", "application/json");
    });
    server.start();
    const std::string base = server.url("/api/v1");
    testing::TempDir dir;

    struct Case {
        const char* what;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"a service call",
         [&] {
             auto client = ApiClient::create(ApiConfig{base, kCaFile});
             ASSERT_TRUE(client.has_value());
             EXPECT_TRUE(client->logout("refresh-token").has_value());
         }},
        {"an archive transfer",
         [&] {
             auto client = ApiClient::create(ApiConfig{base, kCaFile});
             ASSERT_TRUE(client.has_value());
             DownloadAuthorization authorization{"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                                                 "11111111-2222-4333-8444-555555555555",
                                                 "1.0.0",
                                                 server.url("/files/archive.zip"),
                                                 kArchive.size(),
                                                 Sha256::hex_of(kArchive)};
             platform::AppFolders folders{dir / "data", dir / "cache"};
             NoProgress progress;
             auto downloaded = download_artifact(folders, *client, authorization, "product-1", std::nullopt, progress);
             EXPECT_TRUE(downloaded.has_value()) << downloaded.error().display();
         }},
        {"the stand-in Morvane's redeem",
         [&] {
             auto redeemed = standin::redeem_launch_code(base, "code", "verifier");
             const std::string failure = redeemed.has_value() ? "" : redeemed.error();
             EXPECT_NE(failure.find("HTTP 400"), std::string::npos) << failure;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto transfers = transfers_of(c.work);
        ASSERT_FALSE(transfers.empty());
        for (const auto& masks : transfers) {
            // Best effort, and the check itself is never switched off: a
            // revoked certificate still fails.
            EXPECT_EQ(masks.ssl & (CURLSSLOPT_REVOKE_BEST_EFFORT | CURLSSLOPT_NO_REVOKE),
                      CURLSSLOPT_REVOKE_BEST_EFFORT);
            EXPECT_EQ(masks.proxy_ssl & (CURLSSLOPT_REVOKE_BEST_EFFORT | CURLSSLOPT_NO_REVOKE),
                      CURLSSLOPT_REVOKE_BEST_EFFORT);
        }
    }
}

}  // namespace
}  // namespace morvane
