// Updating and repairing a product (not Morvane) while a program keeps its
// files, through the real installer against a service in the test's own
// process: while the product's own program runs from its folder nothing is
// changed, on both systems; once it ends the operation goes through. On
// Windows a library that another program has loaded is renamed aside for its
// repaired copy, and goes at the next start.
#include <gtest/gtest.h>

#include <functional>

#include "packages/operations.hpp"
#include "packages/repair.hpp"
#include "packages/uninstall.hpp"
#include "platform/files.hpp"
#include "support/folder_snapshot.hpp"
#include "support/launcher_errors.hpp"
#include "support/package_service.hpp"
#include "support/running_program.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::expect_failure;
using testing::program_name;
using testing::RunningProgram;
using testing::snapshot;

const std::string kProduct = "6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kTool = "bin/" + program_name("replays-tool");

class Quiet final : public ProgressObserver {
public:
    std::expected<void, std::string> progress(const Progress&) override { return {}; }
};

bool nobody_runs(const InstalledProduct&) { return false; }

// What the operations left beside the files, in the game's whole folder.
std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().find(".heronwick-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    }
    return found;
}

class ProductsInUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string version : {"1.0.0", "1.1.0"}) {
            service.publish({version,
                             testing::ZipBuilder()
                                 .file("replays.cfg", version + " settings")
                                 .file(kTool, testing::helper_bytes())
                                 .unix_mode(0100755),
                             "mods/replays", kTool});
        }
    }

    platform::AppFolders folders() const {
        return {dir / "data" / platform::kAppIdentifier, dir / "cache" / platform::kAppIdentifier};
    }
    Registry registry() const { return Registry::open(folders()).value(); }
    std::size_t operations() const { return registry().list_operations().value().size(); }

    std::expected<InstallResult, InstallFailure> install(const std::string& version, const fs::path& game) {
        auto api = service.client();
        return install_product(api, folders(), std::nullopt, service.request(version, game), nobody_runs, quiet);
    }
    std::expected<RepairOutcome, RepairFailure> repair() {
        auto api = service.client();
        return repair_product(api, folders(), std::nullopt, kProduct, nobody_runs, quiet);
    }
    std::string recorded_version() const { return registry().find_installed(kProduct).value().value().version; }

    testing::TempDir dir;
    testing::PackageService service{"replays", kProduct, dir / "service"};
    Quiet quiet;
};

TEST_F(ProductsInUseTest, UpdateAndRepairWaitUntilTheProductsOwnProgramEnds) {
    struct Case {
        const char* name;
        std::function<std::expected<void, InstallFailure>(const fs::path& game)> run;
        std::string settings_after;  // replays.cfg once it went through
        std::string version_after;
    };
    const Case cases[] = {
        {"update",
         [&](const fs::path& game) -> std::expected<void, InstallFailure> {
             auto updated = install("1.1.0", game);
             if (!updated) return std::unexpected(updated.error());
             return {};
         },
         "1.1.0 settings", "1.1.0"},
        {"repair",
         [&](const fs::path&) -> std::expected<void, InstallFailure> {
             auto repaired = repair();
             if (!repaired) return std::unexpected(repaired.error());
             return {};
         },
         "1.0.0 settings", "1.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = dir / c.name;
        fs::create_directories(game);
        auto installed = install("1.0.0", game);
        ASSERT_TRUE(installed) << installed.error().display();
        const fs::path folder = installed->installation_path;
        testing::write_bytes(folder / "replays.cfg", "tampered");
        auto running = RunningProgram::start(folder / kTool);
        ASSERT_TRUE(running);
        const auto before = snapshot(game);

        expect_failure(c.run(game), "PRODUCT_IN_USE",
                       "product replays is in use: " + path_text(platform::canonical(folder / kTool).value()) +
                           " runs as process " + std::to_string(running->id()));
        EXPECT_EQ(snapshot(game), before);
        EXPECT_TRUE(leftovers(game).empty());
        EXPECT_EQ(recorded_version(), "1.0.0");
        EXPECT_EQ(operations(), 0u);

        running->end();
        auto done = c.run(game);
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_EQ(testing::read_bytes(folder / "replays.cfg"), c.settings_after);
        EXPECT_EQ(recorded_version(), c.version_after);
        ASSERT_TRUE(uninstall_product(registry(), folders(), kProduct, nobody_runs));
    }
}

#ifdef _WIN32
// The game loads a modification's library from the game's own folder, above
// the modification's: no handle stays open, so nothing refuses the repair,
// and the library that may not be replaced is renamed aside instead.
TEST_F(ProductsInUseTest, ALibraryAnotherProgramLoadedIsSetAsideForItsRepairAndGoesAtTheNextStart) {
    service.publish(
        {"1.2.0",
         testing::ZipBuilder().file("replays.cfg", "1.2.0 settings").file("replays.dll", testing::helper_bytes()),
         "mods/replays", std::nullopt});
    const fs::path game = dir / "game";
    fs::create_directories(game);
    auto installed = install("1.2.0", game);
    ASSERT_TRUE(installed) << installed.error().display();
    const fs::path library = installed->installation_path / "replays.dll";
    // Still an image the game can load, but not the one installed.
    testing::write_bytes(library, testing::helper_bytes() + "tail");
    const fs::path game_program = game / program_name("heronwicks");
    testing::place_helper(game_program);
    auto loaded = RunningProgram::holding(game_program, game, library, "image");
    ASSERT_TRUE(loaded);

    auto repaired = repair();
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_EQ(repaired->restored, std::vector<std::string>{"replays.dll"});
    EXPECT_EQ(testing::read_bytes(library), testing::helper_bytes());
    const auto aside = leftovers(game);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].starts_with("replays.dll.heronwick-") && aside[0].ends_with(".old")) << aside[0];
    EXPECT_EQ(operations(), 1u) << "kept for the next start, which removes what was set aside";

    loaded->end();
    auto unsettled = recover_operations(registry(), folders());
    ASSERT_TRUE(unsettled);
    EXPECT_TRUE(unsettled->empty());
    EXPECT_TRUE(leftovers(game).empty());
    EXPECT_EQ(operations(), 0u);
    EXPECT_EQ(testing::read_bytes(library), testing::helper_bytes());
}
#endif

}  // namespace
}  // namespace morvane
