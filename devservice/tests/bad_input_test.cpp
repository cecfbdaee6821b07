// Whatever a client sends, the answer is a 4xx with the JSON error body, and
// the service keeps serving.
#include <gtest/gtest.h>

#include "support.hpp"

namespace devservice_test {
namespace {

using BadInputTest = ServiceTest;

TEST_F(BadInputTest, MalformedBodiesOnEveryRoute) {
    auto tokens = sign_in(kPlayer);
    const std::map<std::string, std::string> bearer = {{"Authorization", "Bearer " + tokens.access_token}};
    struct Route {
        const char* method;
        const char* path;
    };
    const Route routes[] = {
        {"POST", "/api/v1/auth/login"},
        {"POST", "/api/v1/auth/refresh"},
        {"POST", "/api/v1/auth/logout"},
        {"PATCH", "/api/v1/users/me"},
        {"POST", "/api/v1/users/me/change-password"},
        {"POST", "/api/v1/products/morv/download"},
        {"POST", "/api/v1/auth/launch-code"},
        {"POST", "/api/v1/auth/launch-code/redeem"},
    };
    struct Body {
        const char* what;
        std::string text;
        const char* code;
    };
    const Body bodies[] = {
        {"empty", "", "INVALID_JSON"},
        {"cut short", R"({"email": "player@morvane.test", "pass)", "INVALID_JSON"},
        {"text after the value", R"({"refresh_token": "x"} {})", "INVALID_JSON"},
        {"member given twice", R"({"refresh_token": "a", "refresh_token": "b"})", "INVALID_JSON"},
        {"invalid UTF-8", "{\"email\": \"\xff\xfe\"}", "INVALID_JSON"},
        {"an array", R"([1, 2, 3])", "INVALID_REQUEST"},
        {"a string", R"("hello")", "INVALID_REQUEST"},
        {"wrong member types", R"({"email": 1, "password": [], "remember_me": "yes", "refresh_token": false,
            "nickname": 5, "player_id": 7, "current_password": {}, "new_password": 1,
            "new_password_confirmation": 1, "version": 1, "platform": 2, "architecture": 3,
            "product_code": 4, "code_challenge": 5, "code": 6, "code_verifier": 7})",
         "INVALID_REQUEST"},
    };
    for (const auto& route : routes) {
        for (const auto& b : bodies) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + ": " + b.what);
            expect_failure(api().send(route.method, route.path, b.text, bearer), 400, b.code);
        }
    }
    EXPECT_EQ(api().get("products").status, 200);
    EXPECT_EQ(api().get("users/me", tokens.access_token).status, 200);
}

TEST_F(BadInputTest, UnknownRoutesAndMethods) {
    struct Case {
        const char* method;
        const char* path;
    };
    const Case cases[] = {
        {"GET", "/api/v1/nothing"},       {"GET", "/api/v1/auth/login"}, {"POST", "/api/v1/products"},
        {"GET", "/api/v1/products/morv"}, {"GET", "/api/v2/products"},   {"GET", "/"},
        {"POST", "/__test/faults"},  // test controls are on here, but only for POST with a good body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto response = api().send(c.method, c.path, "", {});
        if (std::string(c.path) == "/__test/faults") {
            expect_failure(response, 400, "INVALID_JSON");
        } else {
            expect_failure(response, 404, "NOT_FOUND");
        }
    }
}

TEST_F(BadInputTest, OversizedBodyIsRefused) {
    std::string huge = R"({"email": ")" + std::string(200 * 1024, 'a') + R"(", "password": "x"})";
    expect_failure(api().send("POST", "/api/v1/auth/login", huge, {}), 413, "PAYLOAD_TOO_LARGE");
    EXPECT_EQ(api().get("products").status, 200);
}

TEST_F(BadInputTest, ProfileEditNeedsSomethingToChange) {
    auto tokens = sign_in(kPlayer);
    expect_failure(api().patch("users/me", Json::object(), tokens.access_token), 400, "INVALID_REQUEST");
    // null unlinks the player id just like the empty text
    auto response = api().patch("users/me", Json{{"player_id", nullptr}}, tokens.access_token);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(read_user(response.json()).player_id, std::nullopt);
}

}  // namespace
}  // namespace devservice_test
