// relocate_product on real folders, real links and a real registry: a game
// folder moved to another disk with a link left in its old place, refused by
// verify and uninstall until its new place is recorded and then checked,
// launched and removed there; and what may not be recorded, refused with
// nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "commands/answers.hpp"
#include "core/sha256.hpp"
#include "launch/launch.hpp"
#include "packages/relocation.hpp"
#include "packages/uninstall.hpp"
#include "support/folder_link.hpp"
#include "support/installed_products.hpp"
#include "support/launcher_errors.hpp"
#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::expect_failure;
using testing::sqlite_query;

const std::string kProduct = "1f0c7e0a-6a55-4c59-9a0e-7d3f1e1b2a10";
// A marker in place of the row's real time: any write by the registry replaces it, so a row that
// still carries it was not written.
const std::string kLongAgo = "2001-02-03 04:05:06";

// Missing parent folders are created on the way. Binary mode keeps newlines untranslated, so that
// the bytes on disk match the size and hash taken from the string.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with real content then
// fails instead of throwing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Only the latest report is kept, enough to see whether the check ran to its end. The empty result
// lets the operation go on.
class LastCheck final : public ProgressObserver {
public:
    std::expected<void, std::string> progress(const Progress& progress) override {
        last = {progress.done, progress.total};
        return {};
    }
    std::pair<std::uint64_t, std::uint64_t> last;
};

// The Cyrillic text takes more bytes than it has letters, so a size counted in letters would not
// match. The tool is not listed here; install() adds it as the fifth file.
const std::map<std::string, std::string> kFiles = {
    {"replays.cfg", "mode=full\n"},
    {"lang/ru.txt", "язык"},
    {"scripts/replays.lua", "record()"},
    {"scripts/ui/panel.lua", "panel()"},
};

// The tests share one course: install() lays out and records the product, move_game() puts it
// elsewhere behind a link, and then relocate(), verify() or uninstall() is called. The row and the
// player's files are examined afterwards. Each operation opens the registry anew, as separate runs
// of the launcher would.
class RelocationTest : public ::testing::Test {
protected:
    // The launcher's folders are pointed into the temporary folder, so the tests work on a
    // database of their own. The peer variables set where a launched tool logs and what it does.
    void SetUp() override {
        launch_testing::use_launcher_folders(env, dir / "data", dir / "run");
        env.set("MORVANE_PEER_LOG", (dir / "peer.log").c_str());
        env.set("MORVANE_PEER_SCRIPT", "exit");
    }
    // A tool started from the new place is ended before the fixture's temporary folder is
    // destroyed.
    void TearDown() override { launch_testing::end_all_running(tool()); }

    // The expected messages contain resolved paths, so the base is resolved first; otherwise a
    // link on the way to the temporary folder would make them differ.
    fs::path base() const { return fs::canonical(dir.path()); }
    fs::path game() const { return base() / "Games" / "HW"; }
    fs::path moved_game() const { return base() / "disk2" / "HW"; }
    // The same "mods/replays" under two roots: this is the path the row holds after install(), and
    // moved() is where the files are after move_game().
    fs::path recorded() const { return game() / "mods" / "replays"; }
    fs::path moved() const { return moved_game() / "mods" / "replays"; }
    fs::path tool() const { return moved() / "bin" / "tool"; }
    fs::path apps() const { return dir / "data" / "ru.heronwick.launcher" / "apps"; }
    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }

    // The modification with a tool to launch, recorded as the installer
    // leaves it; the row's time is set back, so that any write shows.
    void install() {
        // Clearing both places lets a test call install() again for each case. After a move the
        // old place holds only a link, and remove_all deletes a link without following it, so
        // "disk2" needs its own call.
        fs::remove_all(base() / "Games");
        fs::remove_all(base() / "disk2");
        std::vector<InstalledFile> rows;
        for (const auto& [relative, bytes] : kFiles) {
            write_file(recorded() / relative, bytes);
            rows.push_back({relative, Sha256::hex_of(bytes), bytes.size()});
        }
        launch_testing::copy_executable(launch_testing::kPeerPath, recorded() / "bin" / "tool");
        const std::string program = read_file(recorded() / "bin" / "tool");
        rows.push_back({"bin/tool", Sha256::hex_of(program), program.size()});
        // "bin/tool" was appended last but comes first by name; sorting puts the rows in path
        // order.
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.relative_path < b.relative_path; });
        InstalledProduct product{
            kProduct, "replays", "1.0.0", recorded().string(), (recorded() / "bin" / "tool").string(), "installed"};
        ASSERT_TRUE(launch_testing::launcher_registry().record_installation(product, rows));
        // This has to follow the recording, which writes the row's time itself.
        set_time_back();
    }

    // What the player does: the game to the other disk, a link in its old place.
    void move_game() {
        // Only the parent is created: the game folder itself arrives under its new name through
        // the rename.
        fs::create_directories(moved_game().parent_path());
        fs::rename(game(), moved_game());
        ASSERT_TRUE(testing::make_folder_link(moved_game(), game()));
    }

    // The row's paths, and whether it was written since its time was set back.
    std::string row() {
        // The flag in the last column is 0 while the time is still the marker and 1 after a write.
        return sqlite_query(database(), "SELECT installation_path, launch_path, updated_at != '" + kLongAgo +
                                            "' FROM installed_products");
    }
    // Builds the text row() should return for a folder, in the same form: folder, its bin/tool,
    // then 1 if a write is expected and 0 if not.
    static std::string row_at(const fs::path& folder, bool written = false) {
        return folder.string() + "|" + (folder / "bin" / "tool").string() + "|" + (written ? "1" : "0") + "\n";
    }
    void set_time_back() { sqlite_query(database(), "UPDATE installed_products SET updated_at = '" + kLongAgo + "'"); }

    // The flag is what the callback answers when asked whether the product is running, so the
    // refusal can be tested without starting a program.
    std::expected<RelocationOutcome, OperationFailure> relocate(const fs::path& folder, bool running = false) {
        return relocate_product(
            launch_testing::launcher_registry(), platform::AppFolders::resolve(), kProduct, folder,
            [running](const InstalledProduct&) { return running; }, progress);
    }
    std::expected<VerificationReport, OperationFailure> verify() {
        return verify_product(launch_testing::launcher_registry(), apps(), kProduct, progress);
    }
    // The callback answers that nothing is running, so a refusal here has to come from the paths.
    std::expected<void, UninstallFailure> uninstall() {
        return uninstall_product(launch_testing::launcher_registry(), platform::AppFolders::resolve(), kProduct,
                                 [](const InstalledProduct&) { return false; });
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    LastCheck progress;
};

// Drops the value and keeps the error, so that results of different types can all go to
// expect_failure. The result of uninstall() carries no value and is passed as it is.
template <class Value, class Error>
std::expected<void, Error> outcome(const std::expected<Value, Error>& result) {
    if (result) return {};
    return std::unexpected(result.error());
}

// The whole course of a move: refusal at the old path, recording of the new one, then verifying,
// launching, repeating the relocation and uninstalling there.
TEST_F(RelocationTest, AMovedGameFolderIsRefusedNamingBothPlacesUntilItsNewPlaceIsRecorded) {
    install();
    move_game();
    const std::string moved_details =
        "unsafe relative path in package metadata: " + recorded().string() + " now resolves to " + moved().string();
    // The files themselves are intact and reachable through the link; it is the recorded path
    // resolving elsewhere that both operations refuse.
    expect_failure(outcome(verify()), "PACKAGE_SECURITY_CHECK_FAILED", moved_details);
    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED", moved_details);
    // The refused removal must not have deleted anything through the link.
    EXPECT_EQ(read_file(moved() / "replays.cfg"), "mode=full\n");

    auto relocated = relocate(moved());
    ASSERT_TRUE(relocated) << relocated.error().display();
    EXPECT_EQ(answer_json(*relocated), (Json{{"productId", kProduct},
                                             {"version", "1.0.0"},
                                             {"installationPath", moved().string()},
                                             {"launchPath", tool().string()},
                                             {"relocated", true}}));
    // The last report has done equal to total, and the total is above zero, so the files were
    // really gone through and not skipped.
    EXPECT_EQ(progress.last.first, progress.last.second);
    EXPECT_GT(progress.last.second, 0u);
    EXPECT_EQ(row(), row_at(moved(), true));
    // Four files of kFiles and the tool make five; relocation keeps their rows, which are relative
    // to the folder.
    EXPECT_EQ(sqlite_query(database(), "SELECT count(*) FROM installed_files"), "5\n");

    // The player tidies the link away; everything works at the new place.
    fs::remove(game());
    // With the link gone the old path leads nowhere, so this passes only if the check goes by the
    // newly recorded folder.
    auto report = verify();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->ok());
    AuthState auth;
    MorvaneLaunchState morvane;
    ASSERT_TRUE(launch_product(launch_testing::launcher_registry(), auth, morvane, kProduct));
    // The tool runs as a process of its own and writes its log line some time after the launch has
    // returned, hence the waiting.
    ASSERT_TRUE(
        launch_testing::eventually([&] { return launch_testing::peer_events(dir / "peer.log", "start").size() == 1; }));
    // Both the program's path and its working folder must come from the new place.
    EXPECT_TRUE(launch_testing::peer_events(dir / "peer.log", "start")[0].rest.starts_with(
        "args=[\"" + tool().string() + "\"] cwd=" + tool().parent_path().string() + " "));

    // The same folder again is answered as it stands, and nothing is written.
    set_time_back();
    // The time was set back just above because the first relocation had written the row; otherwise
    // its flag would be 1 whatever this call does.
    auto again = relocate(moved());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE(again->relocated);
    EXPECT_EQ(again->product.installation_path, moved().string());
    EXPECT_EQ(row(), row_at(moved()));

    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(moved()));
    // Uninstalling removes the product's own folder and leaves the game's "mods" folder above it.
    EXPECT_TRUE(fs::exists(moved_game() / "mods"));
    EXPECT_FALSE(launch_testing::find_product(kProduct));
}

// Each case damages the moved files in one way. The refusal has to name the files in path order,
// and the row must still hold the old folder with its time unchanged.
TEST_F(RelocationTest, NothingIsWrittenUnlessEveryRecordedFileMatchesInTheNewFolder) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& root);
        std::string details;
    };
    const std::string prefix = "files in the new folder do not match their record: ";
    const Case cases[] = {
        {"a file changed", [](const fs::path& root) { write_file(root / "replays.cfg", "mode=half\n"); },
         prefix + "changed replays.cfg"},
        {"a file and a folder missing",
         [](const fs::path& root) {
             // Only the file is removed and its folder stays, while "scripts" goes with everything
             // in it; both are reported file by file.
             fs::remove(root / "lang" / "ru.txt");
             fs::remove_all(root / "scripts");
         },
         prefix + "missing lang/ru.txt, scripts/replays.lua, scripts/ui/panel.lua"},
        {"a folder in a file's place, and one changed",
         [](const fs::path& root) {
             // Something else standing under a recorded name counts as changed, not as missing.
             fs::remove(root / "replays.cfg");
             write_file(root / "replays.cfg" / "mine.txt", "the player's");
             write_file(root / "lang" / "ru.txt", "другой");
         },
         prefix + "changed lang/ru.txt, replays.cfg"},
        {"a folder on the way that is a link",
         [](const fs::path& root) {
             // The right bytes can still be read through the link, yet the files count as changed:
             // a recorded path may not pass through a link inside the installation.
             fs::rename(root / "scripts", root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", root / "scripts");
         },
         prefix + "changed scripts/replays.lua, scripts/ui/panel.lua"},
        {"another folder altogether",
         [](const fs::path& root) {
             // All five files are missing here, but the message names the first three and sums up
             // the rest, 5 - 3 = 2, as "and 2 more".
             fs::remove_all(root);
             fs::create_directories(root);
         },
         prefix + "missing bin/tool, lang/ru.txt, replays.cfg and 2 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh installation, since the one before it left its damage in
        // the moved folder.
        install();
        move_game();
        c.damage(moved());
        expect_failure(outcome(relocate(moved())), "PACKAGE_SECURITY_CHECK_FAILED", c.details);
        EXPECT_EQ(row(), row_at(recorded()));
    }
}

TEST_F(RelocationTest, FoldersThatCannotBeRecordedAreRefusedWithNothingWritten) {
    install();
    move_game();
    write_file(base() / "a-file", "x");
    // The folder exists, so its case is refused for lying among the launcher's own and not for
    // being absent.
    fs::create_directories(apps() / "replays");
    struct Case {
        const char* name;
        fs::path folder;
        std::string code;
        std::string details;
    };
    const Case cases[] = {
        {"missing", base() / "nowhere", "INSTALL_DIRECTORY_MISSING", "selected installation directory does not exist"},
        {"a file", base() / "a-file", "INSTALL_DIRECTORY_MISSING", "selected installation directory does not exist"},
        {"reached through the link", recorded(), "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: " + recorded().string() + " resolves to " + moved().string()},
        {"relative", fs::path("mods") / "replays", "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: mods/replays resolves to " + moved().string()},
        {"in the launcher's own folder", fs::canonical(apps()) / "replays", "LOCAL_OPERATION_FAILED",
         "installation cannot be relocated: " + (fs::canonical(apps()) / "replays").string() +
             " is in the launcher's own folder"},
    };
    const fs::path before = fs::current_path();
    // The relative "mods/replays" is resolved against the working folder; from here it leads to
    // the real files, so it is refused only for being relative.
    fs::current_path(moved_game());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure(outcome(relocate(c.folder)), c.code, c.details);
    }
    fs::current_path(before);
    // The folder is the right one and its files match, so the running program is the only ground
    // for refusal.
    expect_failure(outcome(relocate(moved(), true)), "MORVANE_RUNNING", "Morvane is running");
    EXPECT_EQ(row(), row_at(recorded()));

    // A managed installation, and none at all.
    fs::path version = fs::canonical(apps()) / "replays" / "versions" / "1.0.0";
    fs::create_directories(version);
    // Recording the same product id replaces its row, which from here on names a folder managed by
    // the launcher.
    launch_testing::record_product(kProduct, "replays", version, std::nullopt, {});
    // The folder asked for is acceptable this time; the refusal comes from where the installation
    // is recorded now, and the message names no path.
    expect_failure(outcome(relocate(moved())), "LOCAL_OPERATION_FAILED",
                   "installation cannot be relocated: it is in the launcher's own folder");
    auto registry = launch_testing::launcher_registry();
    auto managed = registry.find_installed(kProduct);
    ASSERT_TRUE(managed && *managed);
    // value_or(false) makes a database error count the same as a removal that was declined.
    ASSERT_TRUE(registry.remove_installation(**managed).value_or(false));
    expect_failure(outcome(relocate(moved())), "PRODUCT_NOT_INSTALLED", "product is not installed");
}

// A link planted since over the player's own files of the same names: the
// recorded names are not followed through it, and the player's files are
// not taken for the installation.
TEST_F(RelocationTest, ALinkPlantedOverThePlayersFilesStaysRefused) {
    install();
    fs::remove_all(game());
    const fs::path work = base() / "Work";
    // Every recorded name exists here with other content, so checking names alone would take this
    // folder for the installation.
    for (const auto& [relative, bytes] : kFiles) write_file(work / "mods" / "replays" / relative, "the player's");
    write_file(work / "mods" / "replays" / "bin" / "tool", "the player's");
    ASSERT_TRUE(testing::make_folder_link(work, game()));

    const std::string details = "unsafe relative path in package metadata: " + recorded().string() +
                                " now resolves to " + (work / "mods" / "replays").string();
    expect_failure(outcome(verify()), "PACKAGE_SECURITY_CHECK_FAILED", details);
    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED", details);
    // All five files are present but differ, so they are changed, not missing: three are named and
    // two counted.
    expect_failure(outcome(relocate(work / "mods" / "replays")), "PACKAGE_SECURITY_CHECK_FAILED",
                   "files in the new folder do not match their record: changed bin/tool, lang/ru.txt, replays.cfg "
                   "and 2 more");
    // Neither the refused uninstall nor the refused relocation may have deleted or rewritten the
    // player's files.
    for (const auto& [relative, bytes] : kFiles)
        EXPECT_EQ(read_file(work / "mods" / "replays" / relative), "the player's") << relative;
    EXPECT_EQ(row(), row_at(recorded()));
}

}  // namespace
}  // namespace morvane
