// verify_product on real folders and a real registry: files damaged,
// truncated, deleted, replaced by links or folders, and files added, in the
// launcher's own version folder and in a folder the player chose.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "commands/answers.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "packages/verification.hpp"
#include "support/folder_link.hpp"
#include "support/launcher_errors.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::string kProduct = "1f0c7e0a-6a55-4c59-9a0e-7d3f1e1b2a10";

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Hears every progress report, checking they come one at a time.
class RecordingObserver final : public ProgressObserver {
public:
    std::expected<void, std::string> progress(const Progress& progress) override {
        EXPECT_EQ(progress.step, Progress::Step::Check);
        reports.emplace_back(progress.done, progress.total);
        if (fail_after && reports.size() > *fail_after) return std::unexpected("window closed");
        return {};
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::optional<std::size_t> fail_after;
};

class VerificationTest : public ::testing::Test {
protected:
    // The test's own data folder on either system: Windows names its own
    // without asking the environment.
    fs::path data() const { return dir / "data" / platform::kAppIdentifier; }
    fs::path apps() const { return data() / "apps"; }
    Registry registry() const { return Registry::open_in(data()).value(); }
    fs::path managed() {
        fs::create_directories(apps());
        return fs::canonical(apps()) / "replays" / "versions" / "1.0.0";
    }
    fs::path chosen() {
        fs::create_directories(dir / "game");
        return fs::canonical(dir / "game") / "mods" / "replays";
    }

    // Writes the files and records them as the installer would.
    void install(const fs::path& folder, const std::map<std::string, std::string>& files) {
        std::vector<InstalledFile> rows;
        for (const auto& [relative, bytes] : files) {
            write_file(folder / relative, bytes);
            rows.push_back({relative, Sha256::hex_of(bytes), bytes.size()});
        }
        auto registry = this->registry();
        InstalledProduct product{kProduct, "replays", "1.0.0", folder.string(), std::nullopt, "installed"};
        ASSERT_TRUE(registry.record_installation(product, rows));
    }

    std::expected<VerificationReport, OperationFailure> verify() {
        return verify_product(registry(), apps(), kProduct, observer);
    }

    testing::TempDir dir;
    RecordingObserver observer;
};

const std::map<std::string, std::string> kFiles = {
    {"replays.cfg", "mode=full\n"},
    {"scripts/replays.lua", std::string(3 * 1024 * 1024 + 17, 'r')},  // spans several reads
    {"scripts/ui/panel.lua", "panel()"},
    {"data/empty.bin", ""},
};

TEST_F(VerificationTest, AnUntouchedInstallationMatchesWithProgressFromZeroToItsSize) {
    for (bool in_managed : {true, false}) {
        SCOPED_TRACE(in_managed ? "managed" : "chosen");
        fs::remove_all(dir / "data");
        fs::remove_all(dir / "game");
        observer.reports.clear();
        install(in_managed ? managed() : chosen(), kFiles);
        auto report = verify();
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_TRUE(report->ok());
        EXPECT_EQ(answer_json(*report).dump(),
                  R"({"productId":")" + kProduct +
                      R"(","version":"1.0.0","ok":true,"missing":[],"changed":[],"unreadable":[],"extra":[]})");
        const std::uint64_t total = 3 * 1024 * 1024 + 17 + 10 + 7;
        ASSERT_GE(observer.reports.size(), 2u);
        EXPECT_EQ(observer.reports.front(), std::make_pair(std::uint64_t{0}, total));
        EXPECT_EQ(observer.reports.back(), std::make_pair(total, total));
        for (std::size_t i = 1; i < observer.reports.size(); ++i)
            EXPECT_LE(observer.reports[i - 1].first, observer.reports[i].first);
    }
}

TEST_F(VerificationTest, EachDamageIsFoundAndExtrasOnlyInTheLaunchersOwnFolder) {
    struct Damage {
        const char* name;
        void (*apply)(const fs::path& root);
        std::vector<std::string> missing, changed, extra_managed;
    };
    const Damage damages[] = {
        {"same size, other bytes",
         [](const fs::path& root) { write_file(root / "replays.cfg", "mode=half\n"); },
         {},
         {"replays.cfg"},
         {}},
        {"truncated",
         [](const fs::path& root) { fs::resize_file(root / "scripts/replays.lua", 100); },
         {},
         {"scripts/replays.lua"},
         {}},
        {"grown", [](const fs::path& root) { write_file(root / "data/empty.bin", "x"); }, {}, {"data/empty.bin"}, {}},
        {"deleted",
         [](const fs::path& root) { fs::remove(root / "scripts/ui/panel.lua"); },
         {"scripts/ui/panel.lua"},
         {},
         {}},
        {"its folder deleted",
         [](const fs::path& root) { fs::remove_all(root / "scripts"); },
         {"scripts/replays.lua", "scripts/ui/panel.lua"},
         {},
         {}},
#ifndef _WIN32  // libstdc++ makes no links on Windows
        {"a link with the same bytes in its place",
         [](const fs::path& root) {
             fs::copy_file(root / "replays.cfg", root / "copy.cfg");
             fs::remove(root / "replays.cfg");
             fs::create_symlink("copy.cfg", root / "replays.cfg");
         },
         {},
         {"replays.cfg"},
         {"copy.cfg"}},
        {"a folder on the way replaced by a link",
         [](const fs::path& root) {
             fs::rename(root / "scripts", root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", root / "scripts");
         },
         {},
         {"scripts/replays.lua", "scripts/ui/panel.lua"},
         {"elsewhere/replays.lua", "elsewhere/ui/panel.lua", "scripts"}},
#endif
        {"a folder in a file's place",
         [](const fs::path& root) {
             fs::remove(root / "replays.cfg");
             write_file(root / "replays.cfg" / "inside.txt", "x");
         },
         {},
         {"replays.cfg"},
         {"replays.cfg/inside.txt"}},
        {"the player's own files added",
         [](const fs::path& root) {
             write_file(root / "notes.txt", "mine");
             write_file(root / "saves/slot1/game.sav", "save");
         },
         {},
         {},
         {"notes.txt", "saves/slot1/game.sav"}},
    };
    for (const auto& damage : damages) {
        for (bool in_managed : {true, false}) {
            SCOPED_TRACE(std::string(damage.name) + (in_managed ? ", managed" : ", chosen"));
            fs::remove_all(dir / "data");
            fs::remove_all(dir / "game");
            fs::path root = in_managed ? managed() : chosen();
            install(root, kFiles);
            damage.apply(root);
            auto report = verify();
            ASSERT_TRUE(report) << report.error().display();
            EXPECT_EQ(report->missing, damage.missing);
            EXPECT_EQ(report->changed, damage.changed);
            EXPECT_TRUE(report->unreadable.empty());
            EXPECT_EQ(report->extra, in_managed ? damage.extra_managed : std::vector<std::string>{});
            EXPECT_EQ(report->ok(), damage.missing.empty() && damage.changed.empty() &&
                                        (!in_managed || damage.extra_managed.empty()));
        }
    }
}

TEST_F(VerificationTest, AnInstallationFolderDeletedByHandHasEveryFileMissing) {
    fs::path root = managed();
    install(root, kFiles);
    fs::remove_all(root);
    auto report = verify();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->missing, (std::vector<std::string>{"data/empty.bin", "replays.cfg", "scripts/replays.lua",
                                                         "scripts/ui/panel.lua"}));
    EXPECT_TRUE(report->extra.empty());
}

// What the check locks: between its read of the row and the lock, the
// product was installed into another folder, whose lock is then taken and
// whose files come with the record.
TEST_F(VerificationTest, AProductThatMovedBeforeItsLockIsLockedWhereItIsNow) {
    fs::path first = chosen();
    fs::path second = first.parent_path() / "replays-2";
    install(first, {{"replays.cfg", "first"}});
    auto registry = this->registry();
    int reads = 0;
    auto moving = [&](const InstalledProduct&) -> std::expected<void, PackageError> {
        if (reads++ == 0) install(second, {{"replays.cfg", "second"}, {"extra.cfg", "x"}});
        return {};
    };

    auto locked = lock_installation(registry, kProduct, moving);
    ASSERT_TRUE(locked) << locked.error().display();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(locked->record.product.installation_path, second.string());
    ASSERT_EQ(locked->record.files.size(), 2u);
    EXPECT_EQ(locked->record.files[0].relative_path, "extra.cfg");
    auto first_lock = TargetLock::try_acquire(registry, first);
    ASSERT_TRUE(first_lock);
    EXPECT_TRUE(first_lock->has_value()) << "the first folder's lock was let go";
    auto second_lock = TargetLock::try_acquire(registry, second);
    ASSERT_TRUE(second_lock);
    EXPECT_FALSE(second_lock->has_value()) << "the second folder's lock is held";
}

TEST_F(VerificationTest, FailuresStopTheCheck) {
    {
        SCOPED_TRACE("not installed");
        auto report = verify();
        ASSERT_FALSE(report);
        EXPECT_EQ(to_command_error(LauncherError(report.error())).code, "PRODUCT_NOT_INSTALLED");
    }
    {
        SCOPED_TRACE("a stored path leading out");
        install(chosen(), {{"ok.txt", "fine"}});
        auto registry = this->registry();
        InstalledProduct product{kProduct, "replays", "1.0.0", chosen().string(), std::nullopt, "installed"};
        ASSERT_TRUE(registry.record_installation(product, {{"../outside.txt", std::string(64, 'a'), 1}}));
        auto report = verify();
        ASSERT_FALSE(report);
        auto record = to_command_error(LauncherError(report.error()));
        EXPECT_EQ(record.code, "PACKAGE_SECURITY_CHECK_FAILED");
        EXPECT_EQ(record.details, "unsafe relative path in package metadata: ../outside.txt");
    }
    {
        SCOPED_TRACE("the installation folder became a link");
        fs::remove_all(dir / "game");
        install(chosen(), kFiles);
        fs::rename(dir / "game" / "mods", dir / "real-mods");
        if (testing::make_folder_link(dir / "real-mods", dir / "game" / "mods")) {
            auto report = verify();
            ASSERT_FALSE(report);
            auto record = to_command_error(LauncherError(report.error()));
            EXPECT_EQ(record.code, "PACKAGE_SECURITY_CHECK_FAILED");
            EXPECT_EQ(record.details, "unsafe relative path in package metadata: " + path_text(chosen()) +
                                          " now resolves to " +
                                          path_text(fs::canonical(dir / "real-mods") / "replays"));
        }
    }
    {
        SCOPED_TRACE("the observer fails");
        fs::remove_all(dir / "game");
        fs::remove_all(dir / "real-mods");
        install(chosen(), kFiles);
        observer.fail_after = 1;
        auto report = verify();
        ASSERT_FALSE(report);
        EXPECT_EQ(to_command_error(LauncherError(report.error())).details,
                  "failed to notify the interface: window closed");
    }
}

}  // namespace
}  // namespace morvane
