// The session procedures against a scripted service over real HTTPS, with
// the token store in memory; the keyring itself is tested at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "auth/session.hpp"
#include "core/try.hpp"
#include "support/https_server.hpp"
#include "support/memory_token_store.hpp"

namespace morvane {
namespace {

using testing::HttpsServer;
using testing::kCaFile;
using testing::MemoryTokenStore;

const std::string kCurrent(kCurrentTokenTarget);
const std::string kLegacy(kLegacyTokenTarget);

// Issues rotating tokens like the real service and counts what it is asked.
class ScriptedService {
public:
    ScriptedService() {
        auto& r = server_.routes();
        r.Post("/api/v1/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
            auto body = json::parse_strict(req.body).value();
            note("login " + json::to_text(body));
            if (body["password"] != "right-password") {
                res.status = 401;
                res.set_content(R"({"code":"INVALID_CREDENTIALS","message":"wrong"})", "application/json");
                return;
            }
            issue(res);
        });
        r.Post("/api/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            auto token = json::parse_strict(req.body).value()["refresh_token"].get<std::string>();
            note("refresh " + token);
            std::lock_guard guard(mutex_);
            if (valid_.erase(token) == 0) {
                res.status = 401;
                res.set_content(R"({"code":"UNAUTHORIZED"})", "application/json");
                return;
            }
            issue_locked(res);
        });
        r.Post("/api/v1/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
            note("logout " + json::parse_strict(req.body).value()["refresh_token"].get<std::string>());
            res.status = 204;
        });
        server_.start();
    }

    ApiConfig config() const { return ApiConfig{server_.url("/api/v1"), kCaFile}; }
    void accept_refresh_token(const std::string& token) {
        std::lock_guard guard(mutex_);
        valid_.insert(token);
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    void stop() { server_.stop(); }

private:
    void note(const std::string& call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(call);
    }
    void issue(httplib::Response& res) {
        std::lock_guard guard(mutex_);
        issue_locked(res);
    }
    void issue_locked(httplib::Response& res) {
        ++serial_;
        std::string refresh = "refresh-" + std::to_string(serial_);
        valid_.insert(refresh);
        Json body = Json::object();
        body["access_token"] = "access-" + std::to_string(serial_);
        body["refresh_token"] = refresh;
        body["expires_in"] = 900;
        // The service may write ids without hyphens and in upper case.
        body["user"] = Json{{"id", "67E5504410B1426F9247BB680E5FE0C8"},
                            {"email", "player@heronwick.ru"},
                            {"nickname", "Player"},
                            {"email_verified", true},
                            {"created_at", "2026-05-01T10:00:00Z"}};
        res.set_content(json::to_text(body), "application/json");
    }

    HttpsServer server_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> valid_;
    int serial_ = 0;
};

class SessionTest : public ::testing::Test {
protected:
    LoginRequest login(bool remember, std::string password = "right-password") {
        return LoginRequest{"player@heronwick.ru", std::move(password), remember};
    }

    ScriptedService service;
    MemoryTokenStore store;
    AuthState state;
};

TEST_F(SessionTest, SnapshotsHaveTheInterfacesShape) {
    auto snapshot = sign_in(state, store, service.config(), login(false));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
    EXPECT_EQ(json::to_text(snapshot->to_json()),
              R"({"status":"authenticated","user":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
              R"("displayName":"Player","email":"player@heronwick.ru","playerId":null,"emailVerified":true,)"
              R"("createdAt":"2026-05-01T10:00:00Z"},"pendingEmail":null})");
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(state.current_user_id(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(json::to_text(SessionSnapshot::anonymous().to_json()),
              R"({"status":"anonymous","user":null,"pendingEmail":null})");
}

TEST_F(SessionTest, SignInStoresTheTokenOnlyWhenRemembered) {
    store.entries[kCurrent] = "left-from-earlier";
    store.entries[kLegacy] = "older-still";
    ASSERT_TRUE(sign_in(state, store, service.config(), login(false)).has_value());
    EXPECT_TRUE(store.entries.empty());

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    EXPECT_EQ(store.entries[kCurrent], "refresh-2");
}

TEST_F(SessionTest, FailedSignInLeavesTheSessionAsItWas) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    auto wrong = sign_in(state, store, service.config(), login(true, "wrong"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().display(),
              R"(API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS","message":"wrong"})");
    EXPECT_EQ(wrong.error().display().find("wrong-password"), std::string::npos);
    EXPECT_EQ(state.current_access_token(), "access-1");

    store.fail_writes_with = "Cannot create an item in a locked collection";
    auto unstored = sign_in(state, store, service.config(), login(true));
    ASSERT_FALSE(unstored.has_value());
    EXPECT_EQ(unstored.error().display(), "Cannot create an item in a locked collection");
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");
}

TEST_F(SessionTest, RefreshRotatesTokensAndKeepsTheRememberChoice) {
    EXPECT_EQ(refresh_session(state, store, service.config()).error().display(),
              "authenticated session is unavailable");
    EXPECT_TRUE(service.calls().empty());

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    ASSERT_TRUE(refresh_session(state, store, service.config()).has_value());
    EXPECT_EQ(service.calls().back(), "refresh refresh-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-2");
    EXPECT_EQ(state.current_access_token(), "access-2");

    ASSERT_TRUE(sign_in(state, store, service.config(), login(false)).has_value());
    ASSERT_TRUE(refresh_session(state, store, service.config()).has_value());
    EXPECT_TRUE(store.entries.empty());
}

TEST_F(SessionTest, FailedRefreshDoesNotSignOut) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    service.stop();
    auto failed = refresh_session(state, store, service.config());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().display().starts_with("API request failed: error sending request for url ("))
        << failed.error().display();
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");
}

TEST_F(SessionTest, RestoreWithNothingStoredMakesNoRequest) {
    auto snapshot = restore_session(state, store, service.config());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->user.has_value());
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(store.reads, 2);
}

TEST_F(SessionTest, RestoreMovesTheLegacyEntryAndRefreshesWithIt) {
    service.accept_refresh_token("legacy-token");
    store.entries[kLegacy] = "legacy-token";
    auto snapshot = restore_session(state, store, service.config());
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
    EXPECT_TRUE(snapshot->user.has_value());
    EXPECT_EQ(service.calls(), std::vector<std::string>{"refresh legacy-token"});
    EXPECT_FALSE(store.entries.contains(kLegacy));
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");  // the rotated token, remembered
}

TEST_F(SessionTest, RestorePrefersTheCurrentEntry) {
    service.accept_refresh_token("current-token");
    store.entries[kCurrent] = "current-token";
    store.entries[kLegacy] = "legacy-token";
    ASSERT_TRUE(restore_session(state, store, service.config()).value().user.has_value());
    EXPECT_EQ(service.calls(), std::vector<std::string>{"refresh current-token"});
}

TEST_F(SessionTest, RestoreWhoseRefreshFailsAnswersAnonymousAndForgetsBoth) {
    store.entries[kCurrent] = "stale";
    store.entries[kLegacy] = "stale-too";
    auto snapshot = restore_session(state, store, service.config());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->user.has_value());
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(state.current_access_token().has_value());
}

TEST_F(SessionTest, RestoreStopsAtAnUndecodableEntry) {
    store.entries[kCurrent] = "ab\xE2";
    store.entries[kLegacy] = "legacy-token";
    auto failed = restore_session(state, store, service.config());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "incomplete utf-8 byte sequence from index 2");
    EXPECT_EQ(store.reads, 1) << "the legacy entry must not be consulted";
    EXPECT_TRUE(service.calls().empty());
}

TEST_F(SessionTest, SignOutWorksWithTheServiceDownAndCallsItOnlyWithAToken) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    store.entries[kLegacy] = "legacy";
    EXPECT_FALSE(sign_out(state, store, service.config()).user.has_value());
    EXPECT_EQ(service.calls().back(), "logout refresh-1");
    EXPECT_FALSE(sign_out(state, store, service.config()).user.has_value());
    EXPECT_EQ(service.calls().size(), 2u) << "a second sign-out has no token to send";

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    store.entries[kLegacy] = "legacy";
    service.stop();
    EXPECT_FALSE(sign_out(state, store, service.config()).user.has_value());
    EXPECT_TRUE(store.entries.empty());
    EXPECT_FALSE(state.current_access_token().has_value());
}

// The real Secret Service, as scripts/with-test-session provides it.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: run through scripts/with-test-session";
        store.delete_tokens();
    }
    void TearDown() override { store.delete_tokens(); }
    KeyringTokenStore store;
};

TEST_F(KeyringTest, WritesReplaceAndReadBackExactly) {
    EXPECT_FALSE(store.read_token(kCurrentTokenTarget).value().has_value());
    ASSERT_TRUE(store.write_token("first").has_value());
    const std::string token = "токен with spaces, \"quotes\" and a trailing newline\n";
    ASSERT_TRUE(store.write_token(token).has_value());
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).value(), token);
    EXPECT_FALSE(store.read_token(kLegacyTokenTarget).value().has_value());
    store.delete_tokens();
    EXPECT_FALSE(store.read_token(kCurrentTokenTarget).value().has_value());
    store.delete_tokens();  // nothing there: silently nothing
}

TEST_F(KeyringTest, FindsItemsOtherToolsStoredByTargetAndChecksTheirBytes) {
    ASSERT_EQ(std::system("printf 'legacy-token' | secret-tool store --label=x target "
                          "HeronWick.Launcher.RefreshToken"),
              0);
    EXPECT_EQ(store.read_token(kLegacyTokenTarget).value(), "legacy-token");
    store.delete_legacy_token();
    EXPECT_FALSE(store.read_token(kLegacyTokenTarget).value().has_value());

    ASSERT_EQ(std::system("printf 'ab\\342' | secret-tool store --label=x target Morvane.Launcher.RefreshToken"), 0);
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).error(), "incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace morvane
