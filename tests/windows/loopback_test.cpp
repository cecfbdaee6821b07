// What every test with a server of its own relies on under Wine: the name
// the test certificate carries, "localhost", reaches a server listening on
// 127.0.0.1 with the launcher's own TLS settings. libcurl resolves that name
// itself, to ::1 first and 127.0.0.1 after it, so a machine where something
// answers on ::1 breaks every such test at once; the launcher's failures
// then only say "error sending request". This one shows libcurl's account.
#include <gtest/gtest.h>

// clang-format off
#include "support/https_server.hpp"  // <winsock2.h> before <windows.h>
// clang-format on
#include <curl/curl.h>

#include <string>

#include "api/trust_store.hpp"

namespace morvane {
namespace {

int keep_text(CURL*, curl_infotype type, char* data, size_t size, void* log) {
    if (type == CURLINFO_TEXT) static_cast<std::string*>(log)->append(data, size);
    return 0;
}

size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

TEST(LoopbackTest, TheLoopbackNameReachesTheServerOn127001) {
    testing::HttpsServer server;
    server.routes().Get("/ping",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    server.start();

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    std::string log;
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = server.url("/ping");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, keep_text);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &log);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
    use_trust_store(curl, testing::kCaFile);
    use_ssl_options(curl);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    char* address = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &address);
    const std::string reached = address != nullptr ? address : "";
    curl_easy_cleanup(curl);

    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result) << ": " << error << "\n" << log;
    EXPECT_EQ(status, 200) << log;
    EXPECT_EQ(reached, "127.0.0.1") << log;
}

}  // namespace
}  // namespace morvane
