// State lives in the data folder: a restarted service remembers it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "support.hpp"

namespace devservice_test {
namespace {

TEST(RestartTest, AccountsSessionsAndArchivesSurviveARestart) {
    TempDir data;
    const std::string next = "Restart-Password-1";
    TokenRecord before;
    std::string archive_sha256;
    {
        auto first = Service::start(data.path());
        ASSERT_TRUE(first) << first.error();
        ASSERT_EQ(first->banner().size(), 1u) << "a new data folder is seeded and the demo accounts are named";
        EXPECT_NE(first->banner()[0].find(std::string(kPlayer.email) + " / " + kPlayer.password), std::string::npos)
            << first->banner()[0];
        auto api = first->api();
        before = read_tokens(api.login(kPlayer.email, kPlayer.password, true));
        ASSERT_EQ(api.patch("users/me", Json{{"nickname", "Persistent"}, {"player_id", "kept_id"}},
                            before.access_token)
                      .status,
                  200);
        ASSERT_EQ(api.post("users/me/change-password",
                           Json{{"current_password", kPlayer.password},
                                {"new_password", next},
                                {"new_password_confirmation", next}},
                           before.access_token)
                      .status,
                  204);
        archive_sha256 = api.get("products/morv/versions/1.4.0").json()["manifest"]["package"]["sha256"];
        auto status = first->stop();
        ASSERT_TRUE(status.has_value()) << "the service did not stop on SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }

    auto second = Service::start(data.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->banner().empty()) << "an existing data folder is not seeded again";
    auto api = second->api();

    EXPECT_EQ(api.get("users/me", before.access_token).status, 200) << "access tokens outlive a restart";
    auto refreshed = api.post("auth/refresh", Json{{"refresh_token", before.refresh_token}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto user = read_tokens(refreshed.json()).user;
    EXPECT_EQ(user.id, before.user.id);
    EXPECT_EQ(user.nickname, "Persistent");
    EXPECT_EQ(user.player_id, "kept_id");

    expect_failure(api.post("auth/login", Json{{"email", kPlayer.email}, {"password", kPlayer.password}}), 401,
                   "INVALID_CREDENTIALS");
    EXPECT_EQ(read_tokens(api.login(kPlayer.email, next)).user.id, before.user.id);

    // Archives are rebuilt at start-up from the same files into the same bytes.
    EXPECT_EQ(api.get("products/morv/versions/1.4.0").json()["manifest"]["package"]["sha256"], archive_sha256);
}

TEST(RestartTest, PasswordsAreNotStoredInTheClear) {
    TempDir data;
    {
        auto service = Service::start(data.path());
        ASSERT_TRUE(service) << service.error();
        auto tokens = read_tokens(service->api().login(kPlayer.email, kPlayer.password));
        ASSERT_FALSE(tokens.access_token.empty());
        ASSERT_TRUE(service->stop());
        // Nothing secret may sit in the database or its journal.
        for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            for (const auto* secret : {kPlayer.password, kCrew.password, kUnverified.password}) {
                EXPECT_EQ(bytes.find(secret), std::string::npos) << "password found";
            }
            EXPECT_EQ(bytes.find(tokens.access_token), std::string::npos) << "access token found";
            EXPECT_EQ(bytes.find(tokens.refresh_token), std::string::npos) << "refresh token found";
        }
    }
}

}  // namespace
}  // namespace devservice_test
