// Sign-in, token rotation and revocation, profile rules and password change.
#include <gtest/gtest.h>

#include "support.hpp"

namespace devservice_test {
namespace {

using AccountsTest = ServiceTest;

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(AccountsTest, SignInAnswersTokensAndTheAccountRecord) {
    auto tokens = sign_in(kPlayer);
    EXPECT_EQ(tokens.user.email, kPlayer.email);
    EXPECT_EQ(tokens.user.nickname, "Стрелок");
    EXPECT_EQ(tokens.user.player_id, "strelok_01");
    EXPECT_TRUE(tokens.user.email_verified);
    EXPECT_FALSE(tokens.user.created_at.empty());

    auto me = api().get("users/me", tokens.access_token);
    ASSERT_EQ(me.status, 200) << me.body;
    auto user = read_user(me.json());
    EXPECT_EQ(user.id, tokens.user.id);
    EXPECT_EQ(user.email, tokens.user.email);

    // Two sign-ins are two sessions with unrelated tokens.
    auto again = sign_in(kPlayer);
    EXPECT_NE(again.access_token, tokens.access_token);
    EXPECT_NE(again.refresh_token, tokens.refresh_token);
    EXPECT_EQ(again.user.id, tokens.user.id);
}

TEST_F(AccountsTest, SignInAcceptsTheAddressInAnyLetterCase) {
    auto response = api().post(
        "auth/login", Json{{"email", "PLAYER@Morvane.Test"}, {"password", kPlayer.password}, {"remember_me", false}});
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(read_tokens(response.json()).user.email, kPlayer.email);
}

TEST_F(AccountsTest, SignInRefusals) {
    struct Case {
        const char* what;
        std::string email;
        std::string password;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"wrong password", kPlayer.email, "Morvane-Demo-2025", 401, "INVALID_CREDENTIALS"},
        {"password in another case", kPlayer.email, "morvane-demo-2024", 401, "INVALID_CREDENTIALS"},
        {"unknown address", "nobody@morvane.test", kPlayer.password, 401, "INVALID_CREDENTIALS"},
        {"empty password", kPlayer.email, "", 401, "INVALID_CREDENTIALS"},
        {"unverified address, right password", kUnverified.email, kUnverified.password, 403, "EMAIL_NOT_VERIFIED"},
        // Without the right password nobody learns that the address is unverified.
        {"unverified address, wrong password", kUnverified.email, "Wrong-Password-1", 401, "INVALID_CREDENTIALS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response =
            api().post("auth/login", Json{{"email", c.email}, {"password", c.password}, {"remember_me", true}});
        expect_failure(response, c.status, c.code);
    }
}

TEST_F(AccountsTest, RefreshRotatesTheRefreshToken) {
    auto first = sign_in(kPlayer);
    auto refreshed = api().post("auth/refresh", Json{{"refresh_token", first.refresh_token}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto second = read_tokens(refreshed.json());
    EXPECT_NE(second.refresh_token, first.refresh_token);
    EXPECT_NE(second.access_token, first.access_token);
    EXPECT_EQ(second.user.id, first.user.id);
    EXPECT_EQ(api().get("users/me", second.access_token).status, 200);

    // The old refresh token stopped working with the rotation...
    expect_failure(api().post("auth/refresh", Json{{"refresh_token", first.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");
    // ...and its refusal did not harm the session: the new one still rotates.
    auto third = api().post("auth/refresh", Json{{"refresh_token", second.refresh_token}});
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_NE(read_tokens(third.json()).refresh_token, second.refresh_token);
}

TEST_F(AccountsTest, LogoutRevokesOnlyItsOwnSession) {
    auto leaving = sign_in(kPlayer);
    auto staying = sign_in(kPlayer);

    auto logout = api().post("auth/logout", Json{{"refresh_token", leaving.refresh_token}});
    EXPECT_EQ(logout.status, 204) << logout.body;
    EXPECT_TRUE(logout.body.empty());

    expect_failure(api().get("users/me", leaving.access_token), 401, "INVALID_TOKEN");
    expect_failure(api().post("auth/refresh", Json{{"refresh_token", leaving.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");
    expect_failure(api().post("auth/logout", Json{{"refresh_token", leaving.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");

    EXPECT_EQ(api().get("users/me", staying.access_token).status, 200);
    EXPECT_EQ(api().post("auth/refresh", Json{{"refresh_token", staying.refresh_token}}).status, 200);
}

TEST_F(AccountsTest, BearerRefusals) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        const char* code;
    };
    const Case cases[] = {
        {"no header", {}, "AUTHENTICATION_REQUIRED"},
        {"another scheme", {{"Authorization", "Basic cGxheWVyOnB3"}}, "INVALID_TOKEN"},
        {"empty bearer", {{"Authorization", "Bearer "}}, "INVALID_TOKEN"},
        {"unknown token", {{"Authorization", "Bearer 7h1s-1s-n0t-a-t0k3n-7h1s-1s-n0t-a-t0k3n-xx"}}, "INVALID_TOKEN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [method, path] :
             {std::pair{"GET", "/api/v1/users/me"}, std::pair{"PATCH", "/api/v1/users/me"},
              std::pair{"POST", "/api/v1/users/me/change-password"}, std::pair{"POST", "/api/v1/auth/launch-code"}}) {
            SCOPED_TRACE(path);
            auto response = api().send(method, path, "{}", c.headers);
            expect_failure(response, 401, c.code);
            EXPECT_EQ(response.headers.count("WWW-Authenticate"), 1u);
        }
    }
    // A refresh token is not an access token.
    auto tokens = sign_in(kPlayer);
    expect_failure(api().get("users/me", tokens.refresh_token), 401, "INVALID_TOKEN");
}

TEST_F(AccountsTest, AccessTokenLivesFifteenMinutes) {
    auto tokens = sign_in(kPlayer);
    api().advance_clock(14 * 60);
    EXPECT_EQ(api().get("users/me", tokens.access_token).status, 200);
    api().advance_clock(61);
    expect_failure(api().get("users/me", tokens.access_token), 401, "INVALID_TOKEN");

    // The session itself goes on: a refresh gives a working access token.
    auto refreshed = api().post("auth/refresh", Json{{"refresh_token", tokens.refresh_token}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    EXPECT_EQ(api().get("users/me", read_tokens(refreshed.json()).access_token).status, 200);
}

TEST_F(AccountsTest, RememberMeLengthensTheRefreshToken) {
    auto short_lived = sign_in(kPlayer, false);
    auto remembered = sign_in(kPlayer, true);
    api().advance_clock(2 * 24 * 60 * 60);
    expect_failure(api().post("auth/refresh", Json{{"refresh_token", short_lived.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");
    auto refreshed = api().post("auth/refresh", Json{{"refresh_token", remembered.refresh_token}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto rotated = read_tokens(refreshed.json());

    // Remembered sessions still end: a month untouched is too long.
    api().advance_clock(31 * 24 * 60 * 60);
    expect_failure(api().post("auth/refresh", Json{{"refresh_token", rotated.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");
}

TEST_F(AccountsTest, ProfileRules) {
    auto tokens = sign_in(kPlayer);
    struct Case {
        const char* what;
        Json body;
        int status;
        const char* code;  // nullptr: accepted
    };
    const Case cases[] = {
        {"nickname of 3 characters", {{"nickname", "Abc"}, {"player_id", "strelok_01"}}, 422, "NICKNAME_INVALID"},
        {"nickname of 33 characters",
         {{"nickname", std::string(33, 'n')}, {"player_id", "p"}},
         422,
         "NICKNAME_INVALID"},
        {"nickname with a line break", {{"nickname", "Bad\nName"}, {"player_id", "p"}}, 422, "NICKNAME_INVALID"},
        {"nickname of crew in another case", {{"nickname", "WICKWALKER"}, {"player_id", "p"}}, 409, "NICKNAME_TAKEN"},
        {"player id of crew", {{"nickname", "Стрелок"}, {"player_id", "wick-walker"}}, 409, "PLAYER_ID_TAKEN"},
        {"player id of 65 characters",
         {{"nickname", "Стрелок"}, {"player_id", std::string(65, 'p')}},
         422,
         "PLAYER_ID_INVALID"},
        {"player id with a dot", {{"nickname", "Стрелок"}, {"player_id", "strelok.01"}}, 422, "PLAYER_ID_INVALID"},
        {"player id with a space", {{"nickname", "Стрелок"}, {"player_id", "strelok 01"}}, 422, "PLAYER_ID_INVALID"},
        {"nickname of 4 characters", {{"nickname", "Abcd"}, {"player_id", "strelok_01"}}, 200, nullptr},
        {"nickname of 32 characters", {{"nickname", std::string(32, 'n')}, {"player_id", "strelok_01"}}, 200, nullptr},
        // Characters count, not bytes: 4 Cyrillic letters are 8 bytes, 32 are 64.
        {"Cyrillic nickname of 4 letters", {{"nickname", "Ёжик"}, {"player_id", "strelok_01"}}, 200, nullptr},
        {"Cyrillic nickname of 32 letters", {{"nickname", repeat("Ж", 32)}, {"player_id", "strelok_01"}}, 200, nullptr},
        {"Cyrillic nickname of 33 letters",
         {{"nickname", repeat("Ж", 33)}, {"player_id", "strelok_01"}},
         422,
         "NICKNAME_INVALID"},
        {"player id of 64 characters", {{"nickname", "Стрелок"}, {"player_id", std::string(64, 'A')}}, 200, nullptr},
        {"player id of every allowed kind", {{"nickname", "Стрелок"}, {"player_id", "Az09_-"}}, 200, nullptr},
        {"own nickname and player id again", {{"nickname", "Стрелок"}, {"player_id", "Az09_-"}}, 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = read_user(api().get("users/me", tokens.access_token).json());
        auto response = api().patch("users/me", c.body, tokens.access_token);
        auto after = read_user(api().get("users/me", tokens.access_token).json());
        if (c.code != nullptr) {
            expect_failure(response, c.status, c.code);
            EXPECT_EQ(after.nickname, before.nickname) << "a refused edit changes nothing";
            EXPECT_EQ(after.player_id, before.player_id);
            continue;
        }
        ASSERT_EQ(response.status, 200) << response.body;
        auto answered = read_user(response.json());
        EXPECT_EQ(answered.nickname, c.body["nickname"].get<std::string>());
        EXPECT_EQ(answered.player_id, c.body["player_id"].get<std::string>());
        EXPECT_EQ(after.nickname, answered.nickname);
        EXPECT_EQ(after.player_id, answered.player_id);
    }
}

TEST_F(AccountsTest, EmptyPlayerIdUnlinksAndFreesIt) {
    auto player = sign_in(kPlayer);
    auto unlinked = api().patch("users/me", Json{{"nickname", "Стрелок"}, {"player_id", ""}}, player.access_token);
    ASSERT_EQ(unlinked.status, 200) << unlinked.body;
    EXPECT_EQ(read_user(unlinked.json()).player_id, std::nullopt);
    EXPECT_EQ(read_user(api().get("users/me", player.access_token).json()).player_id, std::nullopt);

    // The freed id can be linked by another account now.
    auto crew = sign_in(kCrew);
    auto taken =
        api().patch("users/me", Json{{"nickname", "Wickwalker"}, {"player_id", "strelok_01"}}, crew.access_token);
    ASSERT_EQ(taken.status, 200) << taken.body;
    EXPECT_EQ(read_user(taken.json()).player_id, "strelok_01");
}

TEST_F(AccountsTest, PasswordChangeRefusalsChangeNothing) {
    auto tokens = sign_in(kPlayer);
    struct Case {
        const char* what;
        std::string current, next, confirmation;
        const char* code;
    };
    const std::string good = "Brand-New-Pass-1";
    const Case cases[] = {
        {"new password of 9 characters", kPlayer.password, "Short-123", "Short-123", "PASSWORD_POLICY"},
        {"new password of 129 characters", kPlayer.password, std::string(129, 'x'), std::string(129, 'x'),
         "PASSWORD_POLICY"},
        {"confirmation differs", kPlayer.password, good, good + "!", "PASSWORD_POLICY"},
        {"current password wrong", "Not-The-Password", good, good, "CURRENT_PASSWORD_INVALID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = api().post("users/me/change-password",
                                   Json{{"current_password", c.current},
                                        {"new_password", c.next},
                                        {"new_password_confirmation", c.confirmation}},
                                   tokens.access_token);
        expect_failure(response, 422, c.code);
    }
    // Nothing was changed and nothing was revoked.
    EXPECT_EQ(api().get("users/me", tokens.access_token).status, 200);
    expect_failure(api().post("auth/login", Json{{"email", kPlayer.email}, {"password", good}, {"remember_me", false}}),
                   401, "INVALID_CREDENTIALS");
    sign_in(kPlayer);
}

TEST_F(AccountsTest, PasswordChangeRevokesEveryOtherSession) {
    auto current = sign_in(kPlayer);
    auto other = sign_in(kPlayer, true);
    auto crew = sign_in(kCrew);
    const std::string next = "Совсем-новый-пароль";  // 19 characters, 35 bytes

    auto changed = api().post(
        "users/me/change-password",
        Json{{"current_password", kPlayer.password}, {"new_password", next}, {"new_password_confirmation", next}},
        current.access_token);
    ASSERT_EQ(changed.status, 204) << changed.body;

    expect_failure(api().get("users/me", other.access_token), 401, "INVALID_TOKEN");
    expect_failure(api().post("auth/refresh", Json{{"refresh_token", other.refresh_token}}), 401,
                   "INVALID_REFRESH_TOKEN");
    EXPECT_EQ(api().get("users/me", current.access_token).status, 200);
    EXPECT_EQ(api().post("auth/refresh", Json{{"refresh_token", current.refresh_token}}).status, 200);
    EXPECT_EQ(api().get("users/me", crew.access_token).status, 200) << "other accounts are untouched";

    expect_failure(api().post("auth/login",
                              Json{{"email", kPlayer.email}, {"password", kPlayer.password}, {"remember_me", false}}),
                   401, "INVALID_CREDENTIALS");
    EXPECT_EQ(read_tokens(api().login(kPlayer.email, next)).user.id, current.user.id);
}

}  // namespace
}  // namespace devservice_test
