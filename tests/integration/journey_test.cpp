// The launcher's backend driven the way the window and scripts drive it:
// morvane-launcherctl serve against the local service, with real folders,
// the real keyring and real archives.
#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.hpp"
#include "registry/registry.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/secret_service.hpp"
#include "support/serve_host.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::kMorvId;
using testing::kReplaysId;
using testing::ServeHost;

// login_args signs in with this pair, and the first test also searches the launcher's output and
// files for the password, so it has to be text that nothing else there would contain.
constexpr const char* kEmail = "player@morvane.test";
constexpr const char* kPassword = "Morvane-Demo-2024";

// The fields sit under "request", as the other calls with arguments here have them. With remember
// set, the tests expect a token in the keyring; without it, the sign-in has to work even while the
// keyring is locked.
Json login_args(bool remember) {
    return Json{{"request", {{"email", kEmail}, {"password", kPassword}, {"rememberMe", remember}}}};
}

// Asks the keyring through a separate program, so the tests see what is really stored and not what
// the launcher reports. The exit status and error text are dropped: an empty result means no item,
// or equally that the lookup failed. A test that needs a token must therefore check that the
// result is not empty.
std::string stored_token() {
    std::string out;
    if (FILE* pipe = popen("secret-tool lookup target Morvane.Launcher.RefreshToken 2>/dev/null", "r")) {
        char buffer[512];
        while (auto n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Every file below a folder, read whole: secrets must appear in none.
std::string everything_below(const std::filesystem::path& root) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The keyring may hold the token, so paths through a folder named exactly "keyrings", at
        // any depth, are left out. Folders, sockets and the like have no content to read and are
        // passed over.
        if (entry.is_regular_file() && entry.path().string().find("/keyrings/") == std::string::npos)
            all += testing::read_bytes(entry.path());
    }
    return all;
}

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // secret-tool and the launcher reach the keyring over the session bus. The skip returns at
        // once, so no service is started for a test that will not run.
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: run through scripts/with-test-session";
        service = std::make_unique<testing::LocalService>(dir / "service");
        ASSERT_TRUE(service->ready()) << "the local service did not start";
    }
    // The keyring belongs to the session and outlives dir, so a token left here would sign in the
    // next test's launcher. Googletest runs this after a failed assertion too; clearing when there
    // is no item is no error for the test, hence the ignored result.
    void TearDown() override {
        (void)std::system("secret-tool clear target Morvane.Launcher.RefreshToken 2>/dev/null");
    }

    // Declared before service: members are destroyed in reverse order, so the service goes while
    // its folder still exists.
    testing::TempDir dir;
    std::unique_ptr<testing::LocalService> service;
};

TEST_F(JourneyTest, ARememberedSessionSurvivesARestartAndKeepsItsSecrets) {
    std::string first_refresh;
    std::string output;
    {
        // The block ends this launcher before the second one starts on the same folder; what the
        // later checks need is kept in the strings declared outside it.
        ServeHost launcher(dir.path());
        EXPECT_EQ(launcher.ok("auth_restore")["status"], "anonymous");
        auto wrong = launcher.call(
            "auth_login",
            Json{{"request", {{"email", kEmail}, {"password", "wrong-password-1"}, {"rememberMe", true}}}});
        ASSERT_TRUE(wrong.contains("error"));
        EXPECT_TRUE(wrong["error"].get<std::string>().starts_with("API returned HTTP 401 Unauthorized: "));
        auto session = launcher.ok("auth_login", login_args(true));
        EXPECT_EQ(session["status"], "authenticated");
        EXPECT_EQ(session["user"]["email"], kEmail);
        EXPECT_TRUE(session["pendingEmail"].is_null());
        // Read while the launcher still runs: the token has to be in the keyring by the time
        // auth_login answers, not just at exit.
        first_refresh = stored_token();
        EXPECT_FALSE(first_refresh.empty());
        EXPECT_EQ(launcher.quit(), 0);
        output += launcher.output;
    }
    ServeHost launcher(dir.path());
    // This process is given no email or password, so the session can come only from what the first
    // launcher left behind.
    auto restored = launcher.ok("auth_restore");
    EXPECT_EQ(restored["status"], "authenticated");
    EXPECT_EQ(restored["user"]["email"], kEmail);
    std::string after_restore = stored_token();
    EXPECT_NE(after_restore, first_refresh) << "restore refreshes and stores the rotated token";

    ASSERT_EQ(launcher.ok("auth_refresh_session")["status"], "authenticated");
    std::string after_refresh = stored_token();
    EXPECT_NE(after_refresh, after_restore);
    // The comparison above would also pass if the token had vanished, so its presence is checked
    // separately.
    EXPECT_FALSE(after_refresh.empty());

    auto profile = launcher.ok("auth_update_profile", Json{{"request", {{"nickname", "Новый ник"}, {"playerId", ""}}}});
    EXPECT_EQ(profile["user"]["displayName"], "Новый ник");
    // An empty playerId is sent and comes back as null, not as an empty string.
    EXPECT_TRUE(profile["user"]["playerId"].is_null());
    auto bad_nick = launcher.call("auth_update_profile", Json{{"request", {{"nickname", "ab"}, {"playerId", ""}}}});
    EXPECT_TRUE(bad_nick["error"].get<std::string>().starts_with("API returned HTTP 422")) << bad_nick;
    // Asked for again after the refused two-character nickname, to show that the refusal left the
    // earlier one in place.
    EXPECT_EQ(launcher.ok("auth_refresh_profile")["user"]["displayName"], "Новый ник");
    auto bad_password =
        launcher.call("auth_change_password", Json{{"request",
                                                    {{"currentPassword", "not-it-at-all"},
                                                     {"newPassword", "Another-Pass-2025"},
                                                     {"newPasswordConfirmation", "Another-Pass-2025"}}}});
    EXPECT_NE(bad_password["error"].get<std::string>().find("CURRENT_PASSWORD_INVALID"), std::string::npos);

    EXPECT_EQ(launcher.ok("auth_logout")["status"], "anonymous");
    EXPECT_TRUE(stored_token().empty());
    EXPECT_EQ(launcher.call("auth_refresh_session")["error"], "authenticated session is unavailable");
    EXPECT_EQ(launcher.quit(), 0);
    output += launcher.output;

    // Neither the password nor any refresh token left the keyring.
    std::string files = everything_below(dir.path());
    // All three tokens are searched for, since a rotated one must not linger either. An empty
    // string is found at position 0, so a token that could not be read fails here instead of
    // passing unnoticed.
    for (const std::string& secret : {std::string(kPassword), first_refresh, after_restore, after_refresh}) {
        EXPECT_EQ(output.find(secret), std::string::npos);
        EXPECT_EQ(files.find(secret), std::string::npos);
    }
}

// Another tool's item under the launcher's target: a remembered sign-in
// replaces it, so the next start restores the session with the new token.
TEST_F(JourneyTest, ARememberedSignInReplacesATokenAnotherToolLeft) {
    // printf adds no newline, so the stored secret is exactly the text compared below. The status
    // is that of secret-tool, the last command of the pipe.
    ASSERT_EQ(std::system("printf stale-token | secret-tool store --label=x target Morvane.Launcher.RefreshToken "
                          "user 'Morvane Launcher'"),
              0);
    {
        ServeHost launcher(dir.path());
        EXPECT_EQ(launcher.ok("auth_login", login_args(true))["status"], "authenticated");
        EXPECT_EQ(launcher.quit(), 0);
    }
    auto items = testing::keyring_items("Morvane.Launcher.RefreshToken");
    // One item means the sign-in replaced the other tool's entry; a second one beside it would
    // leave open which of them a restart reads.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0], "login: stale-token");
    ServeHost launcher(dir.path());
    EXPECT_EQ(launcher.ok("auth_restore")["status"], "authenticated");
    EXPECT_EQ(launcher.quit(), 0);
}

// A keyring whose default collection is locked, with no prompt that could
// unlock it (a desktop that signs in without a password): the remembered
// sign-in fails and keeps nothing, and says in Russian what to do, with a
// code of its own; without remembering, the sign-in goes through.
TEST_F(JourneyTest, ARememberedSignInIntoALockedKeyringSaysWhatToDo) {
    const std::string line =
        "Связка ключей заблокирована, поэтому вход нельзя запомнить. Разблокируйте связку ключей или войдите без "
        "«Запомнить меня». (код: KEYRING_LOCKED; причина: Cannot create an item in a locked collection)";
    // The shared bus connection held for the test: the spare collection's
    // secret sessions live as long as it does.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr), &g_object_unref);
    ASSERT_TRUE(bus);
    testing::refuse_unlock_prompts();
    // Declared after bus, so it is destroyed first, while the connection is still held.
    testing::SpareCollection locked;
    ASSERT_TRUE(locked.ready());
    locked.make_default();
    locked.lock();

    {
        ServeHost launcher(dir.path());
        auto refused = launcher.call("auth_login", login_args(true));
        // A failure of this kind is an object with code, message and details, while the HTTP
        // failures in the first test are plain strings.
        EXPECT_EQ(refused["error"], (Json{{"code", "KEYRING_LOCKED"},
                                          {"message",
                                           "Связка ключей заблокирована, поэтому вход нельзя запомнить. "
                                           "Разблокируйте связку ключей или войдите без «Запомнить меня»."},
                                          {"details", "Cannot create an item in a locked collection"}}))
            << refused;
        // The refused sign-in must not leave a session in the running launcher either.
        EXPECT_EQ(launcher.ok("auth_restore")["status"], "anonymous");
        launcher.quit();
    }
    // The terminal shows the window's line.
    std::string shown;
    // The redirections work in this order: errors go to the pipe first, then normal output is
    // discarded. The other way round both would be lost. XDG_DATA_HOME keeps the command inside
    // the test's folder.
    if (FILE* pipe =
            popen((std::string("printf '%s\\n' '") + kPassword + "' | XDG_DATA_HOME='" + (dir / "data").string() +
                   "' " + LAUNCHERCTL_PATH + " login " + kEmail + " --password-stdin 2>&1 >/dev/null")
                      .c_str(),
                  "r")) {
        char buffer[1024];
        while (auto n = fread(buffer, 1, sizeof buffer, pipe)) shown.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_EQ(shown, line + "\n");

    // Unlocked just long enough to look for a stored token, then locked again so that the sign-in
    // without remembering meets the same obstacle.
    locked.unlock();
    EXPECT_EQ(testing::keyring_items("Morvane.Launcher.RefreshToken"), std::vector<std::string>{});
    locked.lock();
    ServeHost launcher(dir.path());
    EXPECT_EQ(launcher.ok("auth_login", login_args(false))["status"], "authenticated");
    launcher.quit();
}

TEST_F(JourneyTest, CatalogInstallUpdateAndRecords) {
    ServeHost launcher(dir.path());
    auto catalog = launcher.ok("get_catalog");
    // The checks below address products and installations by position, so a different count stops
    // the test here.
    ASSERT_EQ(catalog["products"].size(), 4u);
    EXPECT_EQ(catalog["products"][0]["slug"], "morv");
    EXPECT_EQ(catalog["installations"][3]["state"], "unavailable");

    launcher.ok("auth_login", login_args(false));
    auto morv = launcher.ok(
        "install_product",
        Json{
            {"request",
             {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", catalog["products"][0]["version"]}}}});
    // No folder was given in the request, so the launcher picks its own, ending in the product's
    // slug and version.
    auto managed =
        dir / "data/ru.heronwick.launcher/apps/morv/versions" / catalog["products"][0]["version"].get<std::string>();
    EXPECT_EQ(morv["installationPath"], managed.string());
    EXPECT_EQ(morv["canLaunch"], true);

    // Phases come in order around the transfer's progress.
    std::vector<std::string> phases;
    for (const auto& e : launcher.events) {
        if (e["event"] == "installation-progress") phases.push_back(e["payload"]["phase"]);
        // Many progress events may arrive, but one is noted only while the list holds a single
        // phase. After "downloading" the first makes the size 2 and the rest are ignored; one that
        // came before any phase would be ignored too, and the list would then differ.
        if (e["event"] == "download-progress" && phases.size() == 1) phases.push_back("progress");
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "progress", "installing", "completed"}));

    auto game = dir / "game";
    std::filesystem::create_directories(game);
    auto install_replays = [&](const std::string& version) {
        return launcher.call("install_product", testing::replays_install_args(version, game));
    };
    auto missing = launcher.call(
        "install_product",
        Json{{"request", {{"productId", kReplaysId}, {"productIdentifier", "replays"}, {"version", "1.0.0"}}}});
    // This product goes into a game's folder, so a request without one is refused rather than
    // given a managed folder.
    EXPECT_EQ(missing["error"]["code"], "INSTALL_DIRECTORY_REQUIRED");
    ASSERT_TRUE(install_replays("1.0.0").contains("ok"));
    EXPECT_EQ(launcher.ok("get_catalog")["installations"][1]["state"], "update_available");
    // Written between the two installs, so the update finds a file in its folder that no package
    // brought.
    std::ofstream(game / "mods/replays/foreign.txt") << "the player's own file";
    auto updated = install_replays("1.1.0");
    ASSERT_TRUE(updated.contains("ok")) << updated;
    EXPECT_EQ(updated["ok"]["installationPath"], (game / "mods/replays").string());
    EXPECT_EQ(testing::read_bytes(game / "mods/replays/foreign.txt"), "the player's own file")
        << "an update keeps the player's files";
    for (const auto& entry : std::filesystem::directory_iterator(game / "mods"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".heronwick-")) << entry.path();

    auto after = launcher.ok("get_catalog");
    EXPECT_EQ(after["installations"][0]["state"], "installed");
    EXPECT_EQ(after["installations"][0]["canLaunch"], true);
    EXPECT_EQ(after["installations"][1]["state"], "installed");
    EXPECT_EQ(after["installations"][1]["installedVersion"], "1.1.0");

    // What the registry lists is exactly what is on disk, beside the
    // player's own file.
    std::filesystem::remove(game / "mods/replays/foreign.txt");
    // Opened beside the running launcher, so the records are read as they are stored and not
    // through its answers.
    auto registry = Registry::open_in(dir / "data/ru.heronwick.launcher").value();
    for (const auto& [id, root] : {std::pair{kMorvId, managed}, {kReplaysId, game / "mods/replays"}}) {
        auto files = registry.list_installed_files(id).value();
        ASSERT_FALSE(files.empty());
        std::size_t on_disk = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            on_disk += entry.is_regular_file() ? 1 : 0;
        // The count catches files on disk that the registry does not list, and the loop below
        // catches listed ones that are missing or changed. Had foreign.txt stayed, the disk would
        // hold one file more than the list.
        EXPECT_EQ(on_disk, files.size()) << root;
        for (const auto& file : files) {
            std::string bytes = testing::read_bytes(root / file.relative_path);
            EXPECT_EQ(bytes.size(), file.size) << file.relative_path;
            EXPECT_EQ(Sha256::hex_of(bytes), file.sha256) << file.relative_path;
        }
    }
    launcher.ok("auth_logout");
    EXPECT_EQ(launcher.quit(), 0);
}

}  // namespace
}  // namespace morvane
