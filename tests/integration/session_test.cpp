// The session procedures against a scripted service over real HTTPS, with
// the token store in memory; the keyring itself is tested at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/session.hpp"
#include "commands/answers.hpp"
#include "core/try.hpp"
#include "support/memory_token_store.hpp"
#include "support/scripted_session_service.hpp"
#ifndef _WIN32
#include "support/secret_service.hpp"
#endif

namespace morvane {
namespace {

using testing::MemoryTokenStore;
using testing::ScriptedService;

const std::string kCurrent(kCurrentTokenTarget);
const std::string kLegacy(kLegacyTokenTarget);

// GoogleTest builds a new fixture for each test, so the service, the store and the state start
// empty and the tokens are numbered from 1 again. That is why the tests can name tokens such as
// "access-1" and "refresh-2" outright.
class SessionTest : public ::testing::Test {
protected:
    LoginRequest login(bool remember, std::string password = "right-password") {
        return LoginRequest{"player@heronwick.ru", std::move(password), remember};
    }

    ScriptedService service;
    MemoryTokenStore store;
    AuthState state;
};

// The answers are compared as whole JSON text, so the order of the keys counts and so do the
// nulls: an absent playerId or pendingEmail must be written as null, not left out.
TEST_F(SessionTest, SnapshotsHaveTheInterfacesShape) {
    auto snapshot = sign_in(state, store, service.config(), login(false));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
    EXPECT_EQ(json::to_text(answer_json(*snapshot)),
              R"({"status":"authenticated","user":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
              R"("displayName":"Player","email":"player@heronwick.ru","playerId":null,"emailVerified":true,)"
              R"("createdAt":"2026-05-01T10:00:00Z"},"pendingEmail":null})");
    // Signing in also fills the shared state, even when the token is not remembered; the snapshot
    // itself carries no token.
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(state.current_user_id(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(json::to_text(answer_json(SessionSnapshot::anonymous())),
              R"({"status":"anonymous","user":null,"pendingEmail":null})");
}

TEST_F(SessionTest, SignInStoresTheTokenOnlyWhenRemembered) {
    // Both entries are planted first, so the empty store below proves that a sign-in without
    // remembering removes old tokens, under either target, and does not merely skip its own write.
    store.entries[kCurrent] = "left-from-earlier";
    store.entries[kLegacy] = "older-still";
    ASSERT_TRUE(sign_in(state, store, service.config(), login(false)).has_value());
    EXPECT_TRUE(store.entries.empty());

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    // The service numbers its tokens as it issues them. The first sign-in took refresh-1 and
    // stored nothing, so the second one, which is remembered, stores refresh-2.
    EXPECT_EQ(store.entries[kCurrent], "refresh-2");
}

TEST_F(SessionTest, FailedSignInLeavesTheSessionAsItWas) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    auto wrong = sign_in(state, store, service.config(), login(true, "wrong"));
    ASSERT_FALSE(wrong.has_value());
    // The error carries the status line and the body of the response as they came, so the
    // interface can show why the service refused.
    EXPECT_EQ(wrong.error().display(),
              R"(API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS","message":"wrong"})");
    EXPECT_EQ(wrong.error().display().find("wrong-password"), std::string::npos);
    EXPECT_EQ(state.current_access_token(), "access-1");

    // The credentials are right this time, so the service issues new tokens and the failure comes
    // only when the store has to keep the refresh token.
    store.fail_writes_with = platform::KeyringError{"Cannot create an item in a locked collection", true};
    auto unstored = sign_in(state, store, service.config(), login(true));
    ASSERT_FALSE(unstored.has_value());
    EXPECT_EQ(unstored.error().display(), "Cannot create an item in a locked collection");
    // The new session may replace the old one only if its token could be stored. Otherwise memory
    // would hold the second sign-in's tokens while the store still held refresh-1.
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");
}

TEST_F(SessionTest, RefreshRotatesTokensAndKeepsTheRememberChoice) {
    // With nobody signed in there is no refresh token to send, so the call must fail on its own;
    // the empty list of calls shows that the service was not asked.
    EXPECT_EQ(refresh_session(state, store, service.config()).error().display(),
              "authenticated session is unavailable");
    EXPECT_TRUE(service.calls().empty());

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    ASSERT_TRUE(refresh_session(state, store, service.config()).has_value());
    // The service notes each call as its name and the token it was given. The refresh must send
    // refresh-1 from the sign-in, and what it gets back, access-2 and refresh-2, must replace the
    // old pair in both the state and the store.
    EXPECT_EQ(service.calls().back(), "refresh refresh-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-2");
    EXPECT_EQ(state.current_access_token(), "access-2");

    // Signing in without remembering empties the store, and the refresh after it must keep to that
    // choice: its rotated token goes into the state and not into the store.
    ASSERT_TRUE(sign_in(state, store, service.config(), login(false)).has_value());
    ASSERT_TRUE(refresh_session(state, store, service.config()).has_value());
    EXPECT_TRUE(store.entries.empty());
}

TEST_F(SessionTest, FailedRefreshDoesNotSignOut) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    // Stopping the service makes the refresh fail at the connection, with no answer about the
    // token. Such a failure says nothing about whether the session is still valid, so both tokens
    // stay for a later attempt.
    service.stop();
    auto failed = refresh_session(state, store, service.config());
    ASSERT_FALSE(failed.has_value());
    // Only the start of the message is compared, since the address that follows depends on where
    // the scripted service listens.
    EXPECT_TRUE(failed.error().display().starts_with("API request failed: error sending request for url ("))
        << failed.error().display();
    EXPECT_EQ(state.current_access_token(), "access-1");
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");
}

// Having nothing stored is a normal answer, the anonymous snapshot, and not an error. The two
// reads are the lookups of the current target and of the legacy one.
TEST_F(SessionTest, RestoreWithNothingStoredMakesNoRequest) {
    auto snapshot = restore_session(state, store, service.config());
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_FALSE(snapshot->user.has_value());
    EXPECT_TRUE(service.calls().empty());
    EXPECT_EQ(store.reads, 2);
}

TEST_F(SessionTest, RestoreMovesTheLegacyEntryAndRefreshesWithIt) {
    // The scripted service has to be told of a token it did not issue itself, or it would refuse
    // the refresh.
    service.accept_refresh_token("legacy-token");
    store.entries[kLegacy] = "legacy-token";
    auto snapshot = restore_session(state, store, service.config());
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
    EXPECT_TRUE(snapshot->user.has_value());
    EXPECT_EQ(service.calls(), std::vector<std::string>{"refresh legacy-token"});
    // The old entry must be gone once its token was used. The refresh rotates the token, so a copy
    // left under the legacy target would be out of date at the next restore.
    EXPECT_FALSE(store.entries.contains(kLegacy));
    EXPECT_EQ(store.entries[kCurrent], "refresh-1");  // the rotated token, remembered
}

TEST_F(SessionTest, RestorePrefersTheCurrentEntry) {
    service.accept_refresh_token("current-token");
    store.entries[kCurrent] = "current-token";
    store.entries[kLegacy] = "legacy-token";
    ASSERT_TRUE(restore_session(state, store, service.config()).value().user.has_value());
    // The service was told of current-token alone and sees one call, so the legacy token is
    // neither tried first nor tried as well.
    EXPECT_EQ(service.calls(), std::vector<std::string>{"refresh current-token"});
}

// Neither token was announced to the service, so the refresh is refused. Unlike refresh_session in
// FailedRefreshDoesNotSignOut, a restore turns this into a successful anonymous answer and clears
// both entries, so the next restore does not retry a dead token.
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
    // The byte E2 opens a three-byte UTF-8 sequence, but the string ends right after it. The two
    // letters take indexes 0 and 1, so the error names index 2.
    store.entries[kCurrent] = "ab\xE2";
    store.entries[kLegacy] = "legacy-token";
    auto failed = restore_session(state, store, service.config());
    // A damaged entry is reported as an error, not treated as absent. Falling through to the
    // legacy entry would hide the damage and sign in with an older token.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().display(), "incomplete utf-8 byte sequence from index 2");
    EXPECT_EQ(store.reads, 1) << "the legacy entry must not be consulted";
    EXPECT_TRUE(service.calls().empty());
}

// sign_out returns a snapshot and not an expected value, so it has no way to report a failure:
// whatever the service does, the user ends up signed out here.
TEST_F(SessionTest, SignOutWorksWithTheServiceDownAndCallsItOnlyWithAToken) {
    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    store.entries[kLegacy] = "legacy";
    EXPECT_FALSE(sign_out(state, store, service.config()).user.has_value());
    EXPECT_EQ(service.calls().back(), "logout refresh-1");
    EXPECT_FALSE(sign_out(state, store, service.config()).user.has_value());
    // The two calls are the sign-in and the first logout. The first sign-out dropped the token, so
    // the second has nothing to revoke and stays local.
    EXPECT_EQ(service.calls().size(), 2u) << "a second sign-out has no token to send";

    ASSERT_TRUE(sign_in(state, store, service.config(), login(true)).has_value());
    // The legacy entry is planted again so that the empty store below covers both targets, this
    // time with the logout call unable to reach the service.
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
    // A skip returns from here at once, and GoogleTest then leaves out the test body. Tokens that
    // an aborted run left are deleted first, because the tests expect to start with nothing under
    // the targets.
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: run through scripts/with-test-session";
        store.delete_tokens();
    }
    void TearDown() override { store.delete_tokens(); }
    KeyringTokenStore store;
};

TEST_F(KeyringTest, WritesReplaceAndReadBackExactly) {
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether there was an item. An absent token is a success that holds nothing.
    EXPECT_FALSE(store.read_token(kCurrentTokenTarget).value().has_value());
    ASSERT_TRUE(store.write_token("first").has_value());
    // Text outside ASCII, quotes and a final newline would each show a store that trims, escapes
    // or re-encodes the token on its way.
    const std::string token = "токен with spaces, \"quotes\" and a trailing newline\n";
    ASSERT_TRUE(store.write_token(token).has_value());
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).value(), token);
    EXPECT_FALSE(store.read_token(kLegacyTokenTarget).value().has_value());
    store.delete_tokens();
    EXPECT_FALSE(store.read_token(kCurrentTokenTarget).value().has_value());
    store.delete_tokens();  // nothing there: silently nothing
}

TEST_F(KeyringTest, FindsItemsOtherToolsStoredByTargetAndChecksTheirBytes) {
    // The item is found by its target attribute alone, so the label does not matter. The target is
    // spelled out for the shell and must stay equal to kLegacyTokenTarget, and printf adds no
    // newline that would become part of the token.
    ASSERT_EQ(std::system("printf 'legacy-token' | secret-tool store --label=x target "
                          "HeronWick.Launcher.RefreshToken"),
              0);
    EXPECT_EQ(store.read_token(kLegacyTokenTarget).value(), "legacy-token");
    store.delete_legacy_token();
    EXPECT_FALSE(store.read_token(kLegacyTokenTarget).value().has_value());

    // secret-tool takes only UTF-8 text from libsecret 0.21 on, so bytes that
    // are not go in through libsecret's own calls, as another program's would.
    ASSERT_NO_FATAL_FAILURE(testing::store_item("default", kCurrent, "ab\342"));
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).error(), "incomplete utf-8 byte sequence from index 2");
}

// Items other tools or an earlier version left under the target, in the
// default collection or in another one, are replaced by the write: a lookup
// answers any one of them, so after a write ours is the only one.
TEST_F(KeyringTest, AWriteLeavesItsTokenAsTheOnlyItemUnderTheTarget) {
    struct Item {
        bool in_spare;          // else in the default collection
        bool launchers_schema;  // else stored with no schema, as secret-tool does
        std::string bytes;
    };
    struct Case {
        const char* left_there;
        std::vector<Item> items;
        std::optional<std::string> read_before;  // the failure a read gives then
    };
    // Each store replaces an item of the same collection with all of its
    // attributes, hence the order: the other tool's item first.
    const std::vector<Case> cases = {
        {"a token another tool stored with the launcher's attributes", {{false, false, "stale-token"}}, {}},
        {"another tool's token and an earlier version's",
         {{false, false, "stale-token"}, {false, true, "older-token"}},
         {}},
        {"an undecodable item", {{false, false, "ab\342"}}, "incomplete utf-8 byte sequence from index 2"},
        {"items in the default and in another collection",
         {{false, false, "stale-1"}, {true, false, "stale-2"}, {true, true, "stale-3"}, {false, true, "older-token"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left_there);
        testing::SpareCollection spare;
        ASSERT_TRUE(spare.ready());
        for (const auto& item : c.items)
            testing::store_item(item.in_spare ? spare.path() : "default", kCurrentTokenTarget, item.bytes,
                                item.launchers_schema);
        // All planted items must exist side by side before the write, four of them in the last
        // case. If storing one had replaced another, the case would no longer test what it names.
        ASSERT_EQ(testing::keyring_items(kCurrentTokenTarget).size(), c.items.size());
        // An item that cannot be decoded makes a read fail, yet the write below must still
        // succeed: replacing the item is the way out of that state.
        if (c.read_before) {
            EXPECT_EQ(store.read_token(kCurrentTokenTarget).error(), *c.read_before);
        }

        ASSERT_TRUE(store.write_token("fresh-token").has_value());
        // Items are listed as the collection and then the token. The fresh token must be in the
        // default collection, here login, with nothing left in the spare one either.
        EXPECT_EQ(testing::keyring_items(kCurrentTokenTarget), std::vector<std::string>{"login: fresh-token"});
        auto read = store.read_token(kCurrentTokenTarget);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, "fresh-token");
        store.delete_tokens();
        EXPECT_EQ(testing::keyring_items(kCurrentTokenTarget), std::vector<std::string>{});
    }
}

// Two writes at once (a refresh while another command signs in) both
// succeed and leave one item, whichever token it holds, while each of them
// removes what other tools left.
TEST_F(KeyringTest, ConcurrentWritesLeaveOneItem) {
    // Whether the two writes really overlap is up to the scheduler, so twenty rounds give them
    // more chances to meet at different points.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        testing::store_item("default", kCurrentTokenTarget, "stale-token");
        std::vector<std::expected<void, platform::KeyringError>> written(2);
        {
            // The inner block ends the life of the jthreads, which joins them. Only after that may
            // the results and the keyring be read.
            std::vector<std::jthread> writers;
            for (int i = 0; i < 2; ++i)
                writers.emplace_back([&, i] {
                    // Each thread has a store of its own, as two commands would, and writes only
                    // its own element of the results, so the test needs no lock around them.
                    KeyringTokenStore own;
                    written[i] = own.write_token("token-" + std::to_string(i));
                });
        }
        for (const auto& result : written) EXPECT_TRUE(result.has_value()) << result.error().message;
        auto items = testing::keyring_items(kCurrentTokenTarget);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_THAT(items[0], ::testing::AnyOf("login: token-0", "login: token-1"));
        store.delete_tokens();
    }
}

// A write that fails leaves every item as it was: the keyring refuses the
// new item, or an item under the target could not be removed after it.
TEST_F(KeyringTest, AFailedWriteLeavesWhatWasThere) {
    struct Case {
        const char* why;
        bool spare_is_default;
        std::string error_part;
        std::vector<std::string> items;  // under the target, before and after
    };
    const std::vector<Case> cases = {
        // An earlier version's token in the default collection, and the
        // launcher's in one that was the default before.
        {"the default collection is locked", true, "locked", {"login: kept-token", "spare: older-token"}},
        // It could be removed only after an unlock of its own.
        {"another collection is locked",
         false,
         "a keyring item under Morvane.Launcher.RefreshToken is in a locked collection and cannot be replaced",
         {"login: kept-token", "spare: stale-token"}},
    };
    // This comes before any collection is locked: a prompt to unlock has nobody to answer it here,
    // and the write must get its refusal and return.
    testing::refuse_unlock_prompts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The second case expects kept-token in login again, so the spare collection and its role
        // as default must end with the round.
        testing::SpareCollection spare;
        ASSERT_TRUE(spare.ready());
        // This write runs while login is still the default collection, which puts kept-token there
        // in both cases. Making the spare collection the default comes only afterwards.
        ASSERT_TRUE(store.write_token("kept-token").has_value());
        if (c.spare_is_default) {
            spare.make_default();
            testing::store_item("default", kCurrentTokenTarget, "older-token", true);
        } else {
            testing::store_item(spare.path(), kCurrentTokenTarget, "stale-token");
        }
        ASSERT_EQ(testing::keyring_items(kCurrentTokenTarget), c.items);
        // Locking has to wait until the items are in place. In the first case it blocks the new
        // item itself; in the second the new item would go into login, but the old one in the
        // spare collection cannot be removed, so login must end with kept-token again.
        spare.lock();

        auto written = store.write_token("fresh-token");
        ASSERT_FALSE(written.has_value());
        EXPECT_THAT(written.error().message, ::testing::HasSubstr(c.error_part));
        EXPECT_TRUE(written.error().locked);
        // The collection is opened again before the items are compared, since the secret of an
        // item in a locked collection cannot be read.
        spare.unlock();
        EXPECT_EQ(testing::keyring_items(kCurrentTokenTarget), c.items);
        store.delete_tokens();
    }
}

#endif

}  // namespace
}  // namespace morvane
