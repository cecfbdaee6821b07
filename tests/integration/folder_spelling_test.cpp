// Folder names spelled otherwise than on disk. Windows takes "Mods" for the
// folder "mods" that is there, so a modification whose manifest names
// Mods/CaseMod goes into mods\CaseMod, is recorded so, and is checked and
// removed there; Linux names are exact, and Mods is another folder. Locks of
// one folder meet whichever spelling names it.
#include <gtest/gtest.h>

#include "packages/install.hpp"
#include "packages/operations.hpp"
#include "packages/uninstall.hpp"
#include "packages/verification.hpp"
#include "platform/files.hpp"
#include "support/package_service.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::string kProduct = "7b2e1d3f-4c5a-4b6c-9d8e-1f2a3b4c5d6e";

class Quiet final : public ProgressObserver {
public:
    std::expected<void, std::string> progress(const Progress&) override { return {}; }
};

bool nobody_runs(const InstalledProduct&) { return false; }

class FolderSpellingTest : public ::testing::Test {
protected:
    platform::AppFolders folders() const {
        return {dir / "data" / platform::kAppIdentifier, dir / "cache" / platform::kAppIdentifier};
    }
    Registry registry() const { return Registry::open(folders()).value(); }

    testing::TempDir dir;
};

TEST_F(FolderSpellingTest, AManifestFolderSpelledOtherwiseIsRecordedCheckedAndRemovedAsTheDiskHasIt) {
    const fs::path game = dir / "game";
    fs::create_directories(game / "mods");
    testing::write_bytes(game / "mods" / "other.txt", "another modification's");
    testing::PackageService service("casemod", kProduct, dir / "service");
    service.publish({"1.0.0", testing::ZipBuilder().file("case.cfg", "cfg").file("scripts/case.lua", "lua"),
                     "Mods/CaseMod", std::nullopt});
    const fs::path base = platform::canonical(game).value();
#ifdef _WIN32
    const fs::path on_disk = base / "mods" / "CaseMod";  // the game's own folder
#else
    const fs::path on_disk = base / "Mods" / "CaseMod";  // a folder beside it
#endif
    Quiet quiet;
    auto api = service.client();
    auto installed = install_product(api, folders(), std::nullopt, service.request("1.0.0", game), nobody_runs, quiet);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(path_text(installed->installation_path), path_text(on_disk));
    EXPECT_EQ(registry().find_installed(kProduct).value().value().installation_path, path_text(on_disk));

    auto report = verify_product(registry(), folders().apps().value(), kProduct, quiet);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->ok());

    auto removed = uninstall_product(registry(), folders(), kProduct, nobody_runs);
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_FALSE(fs::exists(on_disk));
    EXPECT_EQ(testing::read_bytes(game / "mods" / "other.txt"), "another modification's");
    EXPECT_FALSE(registry().find_installed(kProduct).value());
}

TEST_F(FolderSpellingTest, EverySpellingOfOneFolderMeetsAtOneLock) {
    const fs::path folder = dir / "Game" / "mods";
    fs::create_directories(folder);
    struct Case {
        fs::path spelling;
        bool same_folder;  // on this system
    };
    const Case cases[] = {
        {dir / "Game" / "." / "mods" / "", true},
#ifdef _WIN32
        {dir / "GAME" / "Mods", true},
        {path_from_text(path_text(dir / "game") + "/MODS"), true},
#else
        {dir / "GAME" / "Mods", false},
#endif
        {dir / "Game" / "mods2", false},
    };
    auto held = TargetLock::acquire(registry(), folder);
    ASSERT_TRUE(held);
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.spelling));
        auto other = TargetLock::try_acquire(registry(), c.spelling);
        ASSERT_TRUE(other);
        EXPECT_EQ(!other->has_value(), c.same_folder);
    }
}

}  // namespace
}  // namespace morvane
