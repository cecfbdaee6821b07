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
        ASSERT_EQ(api.patch("users/me", Json{{"nickname", "Persistent"}, {"player_id", "kept_id"}}, before.access_token)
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

TEST(StartupTest, APortInUseIsRefused) {
    TempDir first_data, second_data;
    auto first = Service::start(first_data.path());
    ASSERT_TRUE(first) << first.error();
    auto second =
        Child::spawn({DEVSERVICE_PATH, "--port", std::to_string(first->port()), "--data", second_data.path().string()});
    ASSERT_TRUE(second) << second.error();
    // It may name the demo accounts, but it never says it is listening.
    while (auto line = second->read_line(std::chrono::seconds(60))) {
        EXPECT_EQ(line->find("listening"), std::string::npos) << *line;
    }
    auto status = second->wait(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "the second service did not give up";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    // The first service still answers every request itself.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(first->api().get("products").status, 200);
}

TEST(StartupTest, UsageErrorsAndTheDemoAccountLine) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--port", "18443"}, 2},
        {{"--port", "70000", "--data", "/tmp/x"}, 2},
        {{"--port", "12ab", "--data", "/tmp/x"}, 2},
        {{"--data"}, 2},
        {{"--colour", "blue"}, 2},
        {{"--print-demo-account"}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {DEVSERVICE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto child = Child::spawn(argv);
        ASSERT_TRUE(child) << child.error();
        auto line = child->read_line(std::chrono::seconds(10));
        if (c.exit_code == 0) {
            ASSERT_TRUE(line.has_value());
            EXPECT_EQ(*line,
                      "demo accounts: player@morvane.test / Morvane-Demo-2024; crew@morvane.test / Crew-Demo-2024; "
                      "unverified@morvane.test / Unverified-Demo-2024 (e-mail not verified)");
        } else {
            EXPECT_FALSE(line.has_value()) << "usage errors go to stderr: " << *line;
        }
        auto status = child->wait(std::chrono::seconds(10));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), c.exit_code);
    }
}

}  // namespace
}  // namespace devservice_test
