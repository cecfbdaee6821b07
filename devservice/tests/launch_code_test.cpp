// Launch codes: issued for a challenge, redeemed once with its verifier.
#include <gtest/gtest.h>

#include "support.hpp"

namespace devservice_test {
namespace {

using morvane::json::ObjectReader;
using LaunchCodeTest = ServiceTest;

// 43 characters, like the 32 random bytes Morvane draws.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

struct Issued {
    std::string code;
    std::uint64_t expires_in = 0;
    std::string product_code;
};

Issued read_issued(const Json& value) {
    auto reader = ObjectReader::of(value);
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) return {};
    auto code = reader->string("code");
    auto expires_in = reader->u64("expires_in");
    auto product_code = reader->string("product_code");
    EXPECT_TRUE(code) << code.error();
    EXPECT_TRUE(expires_in) << expires_in.error();
    EXPECT_TRUE(product_code) << product_code.error();
    if (!code || !expires_in || !product_code) return {};
    return {*code, *expires_in, *product_code};
}

Json code_request(const std::string& challenge, const std::string& product_code = "morvane") {
    return Json{{"product_code", product_code}, {"code_challenge", challenge}};
}

class LaunchCode : public LaunchCodeTest {
protected:
    Issued issue(const std::string& access_token, const std::string& verifier = kVerifier) {
        auto response = api().post("auth/launch-code", code_request(challenge_for(verifier)), access_token);
        EXPECT_EQ(response.status, 200) << response.body;
        return read_issued(response.json());
    }
    Response redeem(const std::string& code, const std::string& verifier = kVerifier) {
        return api().post("auth/launch-code/redeem", Json{{"code", code}, {"code_verifier", verifier}});
    }
};

TEST_F(LaunchCode, RedeemedOnceForItsOwnSession) {
    auto player = sign_in(kPlayer);
    auto issued = issue(player.access_token);
    EXPECT_EQ(issued.expires_in, 60u);
    EXPECT_EQ(issued.product_code, "morvane");
    EXPECT_GE(issued.code.size(), 32u);

    auto redeemed = redeem(issued.code);
    ASSERT_EQ(redeemed.status, 200) << redeemed.body;
    auto morvane = read_tokens(redeemed.json());
    EXPECT_EQ(morvane.user.id, player.user.id);
    EXPECT_NE(morvane.access_token, player.access_token) << "Morvane gets a session of its own";
    EXPECT_EQ(read_user(api().get("users/me", morvane.access_token).json()).id, player.user.id);
    EXPECT_EQ(api().post("auth/refresh", Json{{"refresh_token", morvane.refresh_token}}).status, 200);

    expect_failure(redeem(issued.code), 400, "INVALID_LAUNCH_CODE");
    // The launcher's own session is unaffected by Morvane's.
    EXPECT_EQ(api().get("users/me", player.access_token).status, 200);
}

TEST_F(LaunchCode, ABadVerifierSpendsTheCode) {
    auto player = sign_in(kPlayer);
    auto issued = issue(player.access_token);
    expect_failure(redeem(issued.code, "x" + kVerifier.substr(1)), 400, "INVALID_LAUNCH_CODE");
    expect_failure(redeem(issued.code), 400, "INVALID_LAUNCH_CODE");
}

TEST_F(LaunchCode, CodesAreBoundToTheirChallengeAndAccount) {
    auto player = sign_in(kPlayer);
    auto crew = sign_in(kCrew);
    const std::string other_verifier = "Zk9PNUh3WnVsVGVzdFZlcmlmaWVyRm9yQ3JldzAwMDA";
    auto for_player = issue(player.access_token);
    auto for_crew = issue(crew.access_token, other_verifier);

    expect_failure(redeem(for_crew.code, kVerifier), 400, "INVALID_LAUNCH_CODE");
    auto redeemed = redeem(for_player.code, kVerifier);
    ASSERT_EQ(redeemed.status, 200) << redeemed.body;
    EXPECT_EQ(read_tokens(redeemed.json()).user.email, kPlayer.email);
}

TEST_F(LaunchCode, ExpiresAfterSixtySeconds) {
    auto player = sign_in(kPlayer);
    auto in_time = issue(player.access_token);
    auto too_late = issue(player.access_token);
    // Whole seconds: leave one for the clock to tick between issue and redeem.
    api().advance_clock(58);
    EXPECT_EQ(redeem(in_time.code).status, 200);
    api().advance_clock(3);
    expect_failure(redeem(too_late.code), 400, "INVALID_LAUNCH_CODE");
}

TEST_F(LaunchCode, PasswordChangeWithdrawsPendingCodes) {
    auto player = sign_in(kPlayer);
    auto issued = issue(player.access_token);
    const std::string next = "Another-Password-9";
    ASSERT_EQ(api()
                  .post("users/me/change-password",
                        Json{{"current_password", kPlayer.password},
                             {"new_password", next},
                             {"new_password_confirmation", next}},
                        player.access_token)
                  .status,
              204);
    expect_failure(redeem(issued.code), 400, "INVALID_LAUNCH_CODE");
}

TEST_F(LaunchCode, IssueRefusals) {
    auto player = sign_in(kPlayer);
    const std::string good = challenge_for(kVerifier);
    struct Case {
        const char* what;
        Json body;
        std::optional<std::string> token;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"no bearer token", code_request(good), std::nullopt, 401, "AUTHENTICATION_REQUIRED"},
        {"another product", code_request(good, "replays"), player.access_token, 422, "UNKNOWN_PRODUCT_CODE"},
        {"product code in capitals", code_request(good, "MORVANE"), player.access_token, 422, "UNKNOWN_PRODUCT_CODE"},
        {"challenge of 42 characters", code_request(good.substr(0, 42)), player.access_token, 422,
         "INVALID_CODE_CHALLENGE"},
        {"challenge padded to 44", code_request(good + "="), player.access_token, 422, "INVALID_CODE_CHALLENGE"},
        {"challenge with +", code_request("+" + good.substr(1)), player.access_token, 422, "INVALID_CODE_CHALLENGE"},
        {"challenge with /", code_request("/" + good.substr(1)), player.access_token, 422, "INVALID_CODE_CHALLENGE"},
        {"challenge missing", Json{{"product_code", "morvane"}}, player.access_token, 400, "INVALID_REQUEST"},
        {"challenge of the wrong type", Json{{"product_code", "morvane"}, {"code_challenge", 43}}, player.access_token,
         400, "INVALID_REQUEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_failure(api().post("auth/launch-code", c.body, c.token), c.status, c.code);
    }
}

TEST_F(LaunchCode, RedeemRefusals) {
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"unknown code", R"({"code": "nope", "code_verifier": "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"})", 400,
         "INVALID_LAUNCH_CODE"},
        {"verifier missing", R"({"code": "nope"})", 400, "INVALID_REQUEST"},
        {"code of the wrong type", R"({"code": null, "code_verifier": "x"})", 400, "INVALID_REQUEST"},
        {"not JSON", R"(code=nope)", 400, "INVALID_JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_failure(api().post("auth/launch-code/redeem", c.body), c.status, c.code);
    }
}

}  // namespace
}  // namespace devservice_test
