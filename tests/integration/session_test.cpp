// The session procedures against a scripted service over real HTTPS, with
// the token store in memory; the keyring itself is tested at the end.
#include <gtest/gtest.h>

#include <cstdlib>

#ifndef _WIN32
#include <libsecret/secret.h>
#endif

#include "auth/session.hpp"
#include "core/try.hpp"
#include "support/memory_token_store.hpp"
#include "support/scripted_session_service.hpp"

namespace morvane {
namespace {

using testing::MemoryTokenStore;
using testing::ScriptedService;

const std::string kCurrent(kCurrentTokenTarget);
const std::string kLegacy(kLegacyTokenTarget);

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

#ifndef _WIN32
// The real Secret Service, as scripts/with-test-session provides it. (The
// Credential Manager on Windows has a test of its own.)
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

// Stores bytes under `target` as another program would, with the schema
// secret-tool uses. secret-tool itself takes only UTF-8 text from libsecret
// 0.21 on, so bytes that are not go in through libsecret's own calls.
void store_as_another_program(const std::string& target, const std::string& bytes) {
    static const SecretSchema kGeneric = [] {
        SecretSchema schema{};  // the attribute list ends at the first unnamed one
        schema.name = "org.freedesktop.Secret.Generic";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    bool stored = secret_password_store_binary_sync(&kGeneric, SECRET_COLLECTION_DEFAULT, "x", value, nullptr, &error,
                                                    "target", target.c_str(), nullptr);
    secret_value_unref(value);
    std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    ASSERT_TRUE(stored) << message;
}

TEST_F(KeyringTest, FindsItemsOtherToolsStoredByTargetAndChecksTheirBytes) {
    ASSERT_EQ(std::system("printf 'legacy-token' | secret-tool store --label=x target "
                          "HeronWick.Launcher.RefreshToken"),
              0);
    EXPECT_EQ(store.read_token(kLegacyTokenTarget).value(), "legacy-token");
    store.delete_legacy_token();
    EXPECT_FALSE(store.read_token(kLegacyTokenTarget).value().has_value());

    ASSERT_NO_FATAL_FAILURE(store_as_another_program(kCurrent, "ab\342"));
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).error(), "incomplete utf-8 byte sequence from index 2");
}

#endif

}  // namespace
}  // namespace morvane
