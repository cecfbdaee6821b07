// The hand-off with the real stand-in Morvane against the local service:
// the stand-in redeems the launch code it receives and signs in as the
// launcher's player. Each test runs its own service on a port the system
// picks; the stand-in is pointed at it through its override variable.
#include <gtest/gtest.h>

#include "commands/command_error.hpp"
#include "launch/launch.hpp"
#include "launch/runtime.hpp"
#include "support/https_server.hpp"
#include "support/installed_products.hpp"
#include "support/process_support.hpp"
#include "support/sample_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_controls.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kMorvId;

class StandinLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders come first, because the product recorded below has to land in the same
        // registry that launch reads.
        launch_testing::use_launcher_folders(env, dir / "data", dir / "run");
        auto started = launch_testing::ServiceProcess::start(dir / "service");
        ASSERT_TRUE(started) << started.error();
        // The service can be started only once the temporary folder exists, so the member is
        // optional and filled here.
        service.emplace(std::move(*started));
        env.set("MORVANE_STANDIN_API_BASE_URL", service->base_url().c_str());

        fs::path folder = dir / "data" / "ru.heronwick.launcher" / "apps" / "morv" / "versions" / "1.4.0";
        // Stored before the copy is made, so that TearDown has the path even when a later step
        // fails.
        executable = folder / "bin" / "morvane";
        launch_testing::copy_executable(launch_testing::kStandinPath, executable);
        launch_testing::record_product(kMorvId, "morv", folder, executable, {"bin/morvane"}, "1.4.0");
    }
    void TearDown() override { launch_testing::end_all_running(executable); }

    // Built on each call because the address is known only after the service has started. The
    // test's own certificate authority makes its HTTPS certificate acceptable.
    ApiConfig config() const { return ApiConfig{service->base_url(), testing::kCaFile}; }

    // Signs in at the service; answers the player's id.
    std::string sign_in(const char* email, const char* password) {
        auto api = ApiClient::create(config());
        EXPECT_TRUE(api);
        auto tokens = api->login(LoginRequest{email, password, false});
        EXPECT_TRUE(tokens) << tokens.error().display();
        // EXPECT records the failure but carries on, and reading the tokens of a failed login
        // would be undefined.
        if (!tokens) return {};
        // A throwaway store is enough: the session is not remembered, and only auth is used
        // afterwards.
        testing::MemoryTokenStore store;
        EXPECT_TRUE(auth.establish(*tokens, false, store));
        return tokens->user.id;
    }

    void add_fault(const Json& fault) { testing::add_fault(service->port(), fault); }

    std::expected<void, LaunchFailure> launch() {
        return launch_product(launch_testing::launcher_registry(), auth, morvane, kMorvId, {config(), {}});
    }
    std::optional<TrackedProcess> tracked() { return morvane.lock().tracked(); }
    // Counts by executable over the whole process list, independently of what the launch state has
    // tracked. That reveals a copy which was started and then lost.
    int running_copies() {
        int count = 0;
        for (auto pid : platform::list_process_ids()) count += process_matches_executable(pid, executable) ? 1 : 0;
        return count;
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    std::optional<launch_testing::ServiceProcess> service;
    fs::path executable;
    AuthState auth;
    MorvaneLaunchState morvane;
};

TEST_F(StandinLaunchTest, TheStandInSignsInThroughTheHandOffAndIsStoppedAgain) {
    std::string player = sign_in("player@morvane.test", "Morvane-Demo-2024");
    auto outcome = launch();
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(tracked());
    // The tracked entry names the player as well as the process, which is what lets a later launch
    // notice a change of player.
    EXPECT_EQ(tracked()->user_id, player);
    EXPECT_TRUE(process_matches_executable(tracked()->process_id, executable));
    // Nothing of the hand-off may stay behind in the run folder once the launch has succeeded.
    EXPECT_TRUE(fs::is_empty(dir / "run"));

    ASSERT_TRUE(launch());
    EXPECT_EQ(running_copies(), 1);
    EXPECT_TRUE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);

    // Copied before the stop, which forgets the tracked process.
    auto pid = tracked()->process_id;
    ASSERT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    EXPECT_TRUE(launch_testing::gone(pid));
    EXPECT_FALSE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);
}

TEST_F(StandinLaunchTest, AServiceNamingAnotherProductEndsTheLaunch) {
    sign_in("player@morvane.test", "Morvane-Demo-2024");
    // The service now answers with another product's code, so the launch gets a reply that is well
    // formed but names the wrong product.
    add_fault(Json{{"kind", "wrong_product_code"}, {"product_code", "squad-maps"}});
    auto outcome = launch();
    ASSERT_FALSE(outcome);
    auto record = to_command_error(LauncherError(outcome.error()));
    EXPECT_EQ(record.code, "MORVANE_PROTOCOL_MISMATCH");
    // The details name the step that failed and give both the expected and the received value.
    EXPECT_EQ(record.details,
              "invalid Morvane authentication protocol at launch-code API response: expected "
              "product_code=morvane, "
              "received product_code=squad-maps");
    // A failed launch leaves neither a process nor a tracked entry, so the next launch starts from
    // nothing.
    EXPECT_EQ(running_copies(), 0);
    EXPECT_FALSE(tracked());
}

TEST_F(StandinLaunchTest, ASessionTheServiceRefusesIsAnAuthorisationServiceFailure) {
    // Puts a session straight into auth without a login, so the refusal first shows when the
    // launch turns to the service.
    launch_testing::sign_in(auth, "0b1e6a3c-1d2e-4f50-8a6b-7c8d9e0f1a2b", "not-a-token-the-service-issued");
    auto outcome = launch();
    ASSERT_FALSE(outcome);
    auto record = to_command_error(LauncherError(outcome.error()));
    EXPECT_EQ(record.code, "MORVANE_AUTH_API_FAILED");
    EXPECT_EQ(record.message, "Сервис авторизации Morvane временно недоступен.");
    // The message for the player stays general while the details keep the HTTP status. Only the
    // start is compared, since more text follows it.
    EXPECT_TRUE(record.details.starts_with("API returned HTTP 401")) << record.details;
    EXPECT_EQ(running_copies(), 0);
}

// The stand-in keeps no single instance: its second copy answers the new
// channel itself, which the launcher must refuse while the first one runs.
TEST_F(StandinLaunchTest, ASecondCopyForAnotherPlayerIsRefusedAndEnded) {
    std::string player = sign_in("player@morvane.test", "Morvane-Demo-2024");
    ASSERT_TRUE(launch());
    auto first = tracked()->process_id;
    // Replaces the player in auth while the first copy is still signed in as the earlier one.
    sign_in("crew@morvane.test", "Crew-Demo-2024");
    auto outcome = launch();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(to_command_error(LauncherError(outcome.error())).code, "MORVANE_PROCESS_MISMATCH");
    // One copy remains, so the refused second one was ended and the first was left running.
    EXPECT_EQ(running_copies(), 1);
    ASSERT_TRUE(tracked());
    // The failed launch must not overwrite the tracked entry: it still holds the first process and
    // its player, so that copy can still be stopped.
    EXPECT_EQ(tracked()->process_id, first);
    EXPECT_EQ(tracked()->user_id, player);
}

}  // namespace
}  // namespace morvane
