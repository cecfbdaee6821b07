// Cancelling an update through the real installer, against a service in the
// test's own process: at each point before the new files move into place the
// update stops, with nothing of it left and the installed version as it was.
#include <gtest/gtest.h>

#include <functional>

#include "commands/command_error.hpp"
#include "core/cancellation.hpp"
#include "support/folder_snapshot.hpp"
#include "support/package_service.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::snapshot;

const std::string kProduct = "6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Cancels when the installation reaches the chosen point.
class CancelAt final : public ProgressObserver {
public:
    CancelAt(Cancellation& cancellation, std::function<bool(std::string_view phase, std::uint64_t done)> when)
        : cancellation_(cancellation), when_(std::move(when)) {}
    std::expected<void, std::string> progress(const Progress& progress) override {
        bool phase = progress.step == Progress::Step::Phase;
        if (when_(phase ? progress.phase : "transfer", progress.done)) cancellation_.cancel();
        return {};
    }

private:
    Cancellation& cancellation_;
    std::function<bool(std::string_view, std::uint64_t)> when_;
};

bool nobody_runs(const InstalledProduct&) { return false; }

std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto name = entry.path().filename().string();
        if (name.find(".heronwick-") != std::string::npos || name.ends_with(".part")) found.push_back(name);
    }
    return found;
}

class CancelInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string version : {"1.0.0", "1.1.0"}) {
            testing::ZipBuilder files;
            files.file("replays.cfg", version + " settings");
            // Enough pieces that the unpacking has somewhere to stop.
            for (int i = 0; i < 20; ++i) files.file("data/part" + std::to_string(i) + ".bin", std::string(200000, 'x'));
            service.publish({version, files, "mods/replays", std::nullopt});
        }
        fs::create_directories(game);
    }

    platform::AppFolders folders() const {
        return {dir / "data" / platform::kAppIdentifier, dir / "cache" / platform::kAppIdentifier};
    }
    Registry registry() const { return Registry::open(folders()).value(); }

    std::expected<InstallResult, InstallFailure> install(const std::string& version, ProgressObserver& observer,
                                                         const Cancellation* cancellation) {
        auto api = service.client();
        api.stop_on(cancellation);
        return install_product(api, folders(), std::nullopt, service.request(version, game), nobody_runs, observer,
                               cancellation);
    }

    testing::TempDir dir;
    fs::path game = dir / "game";
    testing::PackageService service{"replays", kProduct, dir / "service"};
};

TEST_F(CancelInstallTest, AnUpdateCancelledBeforeItsMoveLeavesTheInstalledVersionAsItWas) {
    struct Case {
        const char* name;
        std::function<bool(std::string_view phase, std::uint64_t done)> when;
        std::string details;
    };
    const Case cases[] = {
        {"as the download begins", [](std::string_view phase, std::uint64_t) { return phase == "downloading"; },
         "download cancelled"},
        {"while bytes arrive",
         [](std::string_view phase, std::uint64_t done) { return phase == "transfer" && done > 0; },
         "download cancelled"},
        {"as the unpacking begins", [](std::string_view phase, std::uint64_t) { return phase == "installing"; },
         "installation cancelled"},
    };
    Cancellation never;
    CancelAt plain(never, [](std::string_view, std::uint64_t) { return false; });
    ASSERT_TRUE(install("1.0.0", plain, nullptr));
    const auto before = snapshot(game);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cancellation cancellation;
        CancelAt observer(cancellation, c.when);
        auto outcome = install("1.1.0", observer, &cancellation);
        ASSERT_FALSE(outcome);
        auto record = to_command_error(LauncherError(outcome.error()));
        EXPECT_EQ(record.code, "INSTALLATION_CANCELLED");
        EXPECT_EQ(record.message, "Установка отменена.");
        EXPECT_EQ(record.details, c.details);
        EXPECT_EQ(snapshot(game), before);
        EXPECT_EQ(leftovers(game), std::vector<std::string>{});
        EXPECT_EQ(leftovers(dir / "cache"), std::vector<std::string>{});
        EXPECT_EQ(registry().find_installed(kProduct).value().value().version, "1.0.0");
        EXPECT_EQ(registry().list_operations().value().size(), 0u);
    }
}

}  // namespace
}  // namespace morvane
