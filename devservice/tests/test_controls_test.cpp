// The fault injection the launcher's tests rely on, and that it stays off
// unless asked for.
#include <gtest/gtest.h>

#include <chrono>

#include "core/sha256.hpp"
#include "support.hpp"

namespace devservice_test {
namespace {

using TestControlsTest = ServiceTest;

// Both the version and the fault under test vary elsewhere: this request keeps a null version and
// a fixed platform. The status check is an EXPECT, so a refused request is reported with its body
// and json() still runs on it. ArchiveFaults takes the url, size and sha256 from the returned
// object.
Json authorize(const Api& api, const std::string& slug) {
    auto response = api.post("products/" + slug + "/download",
                             Json{{"version", nullptr}, {"platform", "windows"}, {"architecture", "x64"}});
    EXPECT_EQ(response.status, 200) << response.body;
    return response.json();
}

TEST(TestControlsOff, RoutesDoNotExistWithoutTheFlag) {
    TempDir data;
    // The fixture starts its service with test controls on, so this test makes its own folder and
    // passes false for them.
    auto service = Service::start(data.path(), false);
    ASSERT_TRUE(service) << service.error();
    auto api = service->api();
    for (const auto* path : {"/__test/faults", "/__test/reset", "/__test/clock"}) {
        SCOPED_TRACE(path);
        // The body is a fault the service takes when the controls are on, so a 404 here speaks of
        // the route and not of a malformed request, which would be a 400.
        expect_failure(api.send("POST", path, R"({"kind": "status", "status": 500})", {}), 404, "NOT_FOUND");
    }
    // An ordinary login still works, so the 404s above come from a running service that lacks only
    // these routes.
    EXPECT_EQ(api.post("auth/login", Json{{"email", kPlayer.email}, {"password", kPlayer.password}}).status, 200);
}

TEST_F(TestControlsTest, StatusFaultAnswersOnceOnTheMatchingPath) {
    // Without "times" the fault serves one request. The products call comes first and must not use
    // it up: the first login then gets 503 and the second 200.
    api().fault(Json{{"kind", "status"},
                     {"path", "auth/login"},
                     {"status", 503},
                     {"body", {{"code", "MAINTENANCE"}, {"message", "down for a moment"}}}});
    EXPECT_EQ(api().get("products").status, 200) << "other paths are not affected";
    expect_failure(api().post("auth/login", Json{{"email", kPlayer.email}, {"password", kPlayer.password}}), 503,
                   "MAINTENANCE");
    EXPECT_EQ(api().post("auth/login", Json{{"email", kPlayer.email}, {"password", kPlayer.password}}).status, 200);

    // A plain-text body and several uses.
    api().fault(Json{{"kind", "status"}, {"path", "products"}, {"status", 500}, {"body", "boom"}, {"times", 2}});
    // With "times" at 2, the first two answers are 500 and the third request is served normally.
    for (int i = 0; i < 2; ++i) {
        auto response = api().get("products");
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, "boom");
    }
    EXPECT_EQ(api().get("products").status, 200);
}

TEST_F(TestControlsTest, DelayFaultHoldsTheAnswer) {
    // No path is given, so whichever request comes next is held.
    api().fault(Json{{"kind", "delay"}, {"delay_ms", 700}});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().get("products").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    // The clock is read again so that the second request is timed alone. It has to finish in under
    // 700 ms, which shows that the delay was spent on the first one.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().get("products").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
}

TEST_F(TestControlsTest, ArchiveFaults) {
    // One authorisation serves all four fetches below. Each fault is queued just before its fetch
    // and used up by it, so the order of the pairs matters: a fault left over would spoil the next
    // check.
    auto a = authorize(api(), "replays");
    const auto url = a["url"].get<std::string>();
    const auto size = a["size"].get<std::uint64_t>();
    const auto sha256 = a["sha256"].get<std::string>();

    // Cut: the connection ends before the declared length.
    api().fault(Json{{"kind", "cut_archive"}, {"bytes", 100}});
    auto client_result = api().get_url(url);
    // A cut connection may reach the test as status 0 or as a body shorter than authorised, and
    // either one counts.
    EXPECT_TRUE(client_result.status == 0 || client_result.body.size() < size)
        << "status " << client_result.status << ", " << client_result.body.size() << " bytes";

    // Wrong bytes: the length is right, the digest is not.
    api().fault(Json{{"kind", "corrupt_archive"}});
    auto corrupt = api().get_url(url);
    EXPECT_EQ(corrupt.status, 200);
    EXPECT_EQ(corrupt.body.size(), size);
    // The length matches the authorised size, so only the digest can tell this body from the real
    // one.
    EXPECT_NE(morvane::Sha256::hex_of(corrupt.body), sha256);

    // More than authorised.
    api().fault(Json{{"kind", "oversize_archive"}, {"bytes", 10}});
    auto oversize = api().get_url(url);
    EXPECT_EQ(oversize.status, 200);
    // Here "bytes" counts what is added: the body is the authorised size plus 10.
    EXPECT_EQ(oversize.body.size(), size + 10);

    // Faults are used up: the next fetch is whole again.
    auto whole = api().get_url(url);
    EXPECT_EQ(whole.body.size(), size);
    EXPECT_EQ(morvane::Sha256::hex_of(whole.body), sha256);
}

TEST_F(TestControlsTest, WrongProductCodeInTheLaunchCodeAnswer) {
    auto tokens = sign_in(kPlayer);
    // The same request is posted twice, so the fault alone explains why the two answers differ.
    // The verifier is 43 characters long.
    auto request = Json{{"product_code", "morvane"}, {"code_challenge", challenge_for(std::string(43, 'v'))}};
    api().fault(Json{{"kind", "wrong_product_code"}, {"product_code", "replays"}});
    auto wrong = api().post("auth/launch-code", request, tokens.access_token);
    // The assertion stops the test before a refusal's body is read as a launch code answer.
    ASSERT_EQ(wrong.status, 200) << wrong.body;
    EXPECT_EQ(wrong.json()["product_code"], "replays");
    EXPECT_EQ(api().post("auth/launch-code", request, tokens.access_token).json()["product_code"], "morvane");
}

TEST_F(TestControlsTest, ResetForgetsFaultsAndTheClock) {
    // The token is issued before the clock moves on by 3600 seconds, so its validity depends on
    // the reset putting the clock back.
    auto tokens = sign_in(kPlayer);
    api().fault(Json{{"kind", "status"}, {"status", 500}, {"path", "users/me"}});
    api().advance_clock(3600);
    ASSERT_EQ(api().send("POST", "/__test/reset", "", {}).status, 204);
    // One request covers both halves of the reset: a surviving fault would answer 500 on this
    // path, and a clock still ahead would show as a refused token.
    auto me = api().get("users/me", tokens.access_token);
    EXPECT_EQ(me.status, 200) << "the fault is gone and the token is valid again: " << me.body;
}

TEST_F(TestControlsTest, MalformedFaultsAreRefused) {
    // In order: an unknown kind, a missing status, a status out of range, a negative delay, a cut
    // without its byte count, zero uses, a missing product code, and an array in place of an
    // object.
    const char* bodies[] = {
        R"({"kind": "explode"})",
        R"({"kind": "status"})",
        R"({"kind": "status", "status": 42})",
        R"({"kind": "delay", "delay_ms": -1})",
        R"({"kind": "cut_archive"})",
        R"({"kind": "status", "status": 500, "times": 0})",
        R"({"kind": "wrong_product_code"})",
        R"([])",
    };
    for (const auto* body : bodies) {
        SCOPED_TRACE(body);
        expect_failure(api().send("POST", "/__test/faults", body, {}), 400, "INVALID_REQUEST");
    }
    expect_failure(api().send("POST", "/__test/clock", R"({"advance_seconds": "soon"})", {}), 400, "INVALID_REQUEST");
    // A fault without a path hits the next request, so a delay or status queued by mistake would
    // most likely show up here.
    EXPECT_EQ(api().get("products").status, 200) << "nothing was queued by the refused requests";
}

}  // namespace
}  // namespace devservice_test
