// cancel_installation through morvane-launcherctl serve, against the local
// service: a stalled download stops within half a second and leaves the
// installed version as it was; a cancel with nothing running answers at once;
// a cancel that meets the end of an update either undoes all of it or none;
// Ctrl-C in the terminal program's update cancels the same way.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "support/child.hpp"
#include "support/folder_snapshot.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#include "support/test_controls.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::is_install_phase;
using testing::kReplaysId;
using testing::ServeHost;
using testing::snapshot;
using testing::sqlite_query;

const Json kCancelReplays = Json{{"productId", kReplaysId}};

class CancelTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<testing::LocalService>(dir / "service", true);
        ASSERT_TRUE(service->ready()) << "the local service did not start";
        fs::create_directories(dir / "game");
    }

    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }
    std::string recorded_version() const {
        return sqlite_query(database(),
                            "SELECT version FROM installed_products WHERE product_id = '" + kReplaysId + "'");
    }
    Json replays_args(const std::string& version) const { return testing::replays_install_args(version, dir / "game"); }

    // Partial downloads, staging and backup folders, wherever they are.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& root : {dir / "game", dir / "cache"}) {
            if (!fs::exists(root)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                auto name = entry.path().filename().string();
                if (name.find(".heronwick-") != std::string::npos || name.ends_with(".part")) found.push_back(name);
            }
        }
        return found;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::LocalService> service;
};

TEST_F(CancelTest, AStalledDownloadStopsWithinHalfASecondAndTheInstalledVersionStays) {
    ServeHost host(dir.path());
    ASSERT_TRUE(host.call("install_product", replays_args("1.0.0")).contains("ok"));
    const auto before = snapshot(dir / "game");

    // The archive sends its first bytes, then nothing, with the connection open.
    testing::add_fault(service->port(),
                       Json{{"kind", "stall_archive"}, {"bytes", 100}, {"delay_ms", 5000}, {"path", "downloads/"}});
    int update = host.send("install_product", replays_args("1.1.0"));
    ASSERT_TRUE(host.wait_event([](const Json& e) {
        return e["event"] == "download-progress" && e["payload"]["downloadedBytes"].get<std::uint64_t>() > 0;
    }));
    std::this_thread::sleep_for(300ms);  // well into the stall
    auto asked = ServeHost::Clock::now();
    int cancel = host.send("cancel_installation", kCancelReplays);
    auto cancelled = host.answer(update);
    auto cancel_answer = host.answer(cancel);
    ASSERT_TRUE(cancelled && cancel_answer);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(host.answered_at[update] - asked);
    EXPECT_LT(took.count(), 500) << "the update answered " << took.count() << " ms after the cancel";
    std::cout << "update answered " << took.count() << " ms after the cancel\n";

    EXPECT_EQ((*cancel_answer)["ok"], Json(nullptr)) << *cancel_answer;
    EXPECT_EQ((*cancelled)["error"], (Json{{"code", "INSTALLATION_CANCELLED"},
                                           {"message", "Установка отменена."},
                                           {"details", "download cancelled"}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(dir / "game"), before);
    EXPECT_EQ(recorded_version(), "1.0.0\n");
    EXPECT_EQ(sqlite_query(database(), "SELECT status FROM download_tasks WHERE version = '1.1.0'"), "failed\n");
    host.quit();
}

TEST_F(CancelTest, WithNothingRunningACancelAnswersNullAtOnceAndIsNotRemembered) {
    ServeHost host(dir.path());
    for (const std::string id : {kReplaysId, std::string("not-a-product")}) {
        auto asked = ServeHost::Clock::now();
        auto reply = host.call("cancel_installation", Json{{"productId", id}});
        EXPECT_EQ(reply["ok"], Json(nullptr)) << reply;
        EXPECT_LT(ServeHost::Clock::now() - asked, 500ms);
    }
    // A later install is not touched by the earlier cancel.
    ASSERT_TRUE(host.call("install_product", replays_args("1.0.0")).contains("ok"));
    EXPECT_EQ(recorded_version(), "1.0.0\n");
    auto wrong = host.call("cancel_installation", Json{{"productId", 5}});
    EXPECT_TRUE(wrong["error"].is_string()) << wrong;
    host.quit();
}

TEST_F(CancelTest, ACancelMeetingTheEndOfAnUpdateUndoesAllOfItOrNone) {
    ServeHost host(dir.path());
    ASSERT_TRUE(host.call("install_product", replays_args("1.0.0")).contains("ok"));
    std::ostringstream figures;
    std::string version = "1.0.0";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto before = snapshot(dir / "game");
        const std::string next = version == "1.0.0" ? "1.1.0" : "1.0.0";
        // Rounds alternate between a cancel as the unpacking begins, a little
        // later, and once the files are in place.
        const char* phase = round % 3 == 2 ? "completed" : "installing";
        auto is_phase = [&](const Json& e) { return is_install_phase(e, phase, kReplaysId); };
        auto earlier = std::count_if(host.events.begin(), host.events.end(), is_phase);
        int update = host.send("install_product", replays_args(next));
        ASSERT_TRUE(host.wait_event(
            [&, matched = std::ptrdiff_t{0}](const Json& e) mutable { return is_phase(e) && ++matched > earlier; }));
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
        int cancel = host.send("cancel_installation", kCancelReplays);
        auto outcome = host.answer(update);
        auto cancel_answer = host.answer(cancel);
        ASSERT_TRUE(outcome && cancel_answer);
        EXPECT_EQ((*cancel_answer)["ok"], Json(nullptr));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        if (outcome->contains("ok")) {
            version = next;
            figures << "round " << round << " (" << phase << "): completed\n";
        } else {
            EXPECT_NE(std::string(phase), "completed") << "a cancel after the move undid the update";
            EXPECT_EQ((*outcome)["error"]["code"], "INSTALLATION_CANCELLED") << *outcome;
            EXPECT_EQ(snapshot(dir / "game"), before);
            figures << "round " << round << " (" << phase << "): cancelled\n";
        }
        EXPECT_EQ(recorded_version(), version + "\n");
    }
    std::cout << figures.str();
    host.quit();
}

TEST_F(CancelTest, CtrlCInTheTerminalsUpdateCancelsIt) {
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                                    {"XDG_CACHE_HOME", (dir / "cache").string()}};
    {
        testing::Child install({LAUNCHERCTL_PATH, "invoke", "install_product", json::to_text(replays_args("1.0.0"))},
                               env);
        ASSERT_EQ(install.wait_exit(120s), 0);
    }
    const auto before = snapshot(dir / "game");
    testing::add_fault(service->port(),
                       Json{{"kind", "stall_archive"}, {"bytes", 100}, {"delay_ms", 5000}, {"path", "downloads/"}});

    testing::Child update({LAUNCHERCTL_PATH, "update", "replays", "--dir", (dir / "game").string(), "--json"}, env);
    ASSERT_TRUE(update.started());
    const fs::path downloads = dir / "cache" / "ru.heronwick.launcher" / "downloads";
    auto partial_file = [&] {
        if (!fs::exists(downloads)) return false;
        for (const auto& entry : fs::directory_iterator(downloads))
            if (entry.path().extension() == ".part") return true;
        return false;
    };
    auto deadline = ServeHost::Clock::now() + 60s;
    while (!partial_file() && ServeHost::Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(partial_file()) << "the update's download did not begin";
    std::this_thread::sleep_for(300ms);  // into the stall

    auto asked = ServeHost::Clock::now();
    ASSERT_EQ(::kill(update.pid(), SIGINT), 0);
    auto line = update.read_line(5s);
    auto status = update.wait_exit(5s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ServeHost::Clock::now() - asked);
    ASSERT_TRUE(line && status);
    EXPECT_LT(took.count(), 1000) << "the update ended " << took.count() << " ms after Ctrl-C";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_EQ(*line, json::to_text(Json{{"code", "INSTALLATION_CANCELLED"},
                                        {"message", "Установка отменена."},
                                        {"details", "download cancelled"}}));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(dir / "game"), before);
    EXPECT_EQ(recorded_version(), "1.0.0\n");
}

}  // namespace
}  // namespace morvane
