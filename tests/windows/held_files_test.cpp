// Installing and mending beside and over programs that run: a game runs
// from the folder a mod is installed into, a mod's own program runs while
// the mod is mended, or a product's own folder holds the program that runs
// from it. Windows lets nobody open a running program's file for
// writing, nor move or remove a folder that holds an open file or is a
// process's working folder; Wine refuses the same. The running program is
// the test's own probe (process_probe.cpp), copied into the folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "api/api_client.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "packages/extraction.hpp"
#include "packages/repair.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/windows/text.hpp"
#include "registry/registry.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using testing::ZipBuilder;
using Files = std::map<std::string, std::string>;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Every file below a folder with its bytes, "/" between names.
Files files_below(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).generic_string()] = testing::read_bytes(entry.path());
    }
    return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

template <class T>
std::string failure(const std::expected<T, PackageError>& result) {
    return result ? std::string("<success>") : result.error().display();
}

class HeldFilesTest : public ::testing::Test {
protected:
    static fs::path probe() {
        auto self = platform::own_executable_path();
        EXPECT_TRUE(self) << self.error();
        return self->parent_path() / PROCESS_PROBE;
    }

    // A copy of the probe, started in its own folder (its working folder
    // too) in the mode given, once it runs.
    ChildProcess start(const fs::path& program, std::vector<std::pair<std::string, std::string>> environment) {
        const fs::path ready = dir / ("ready-" + program.filename().string());
        environment.emplace_back("PROBE_READY", ready.string());
        auto child = ChildProcess::spawn({program, {}, program.parent_path(), std::move(environment)});
        EXPECT_TRUE(child) << child.error();
        // Wine gives the new process its folder only as it starts to run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) ::Sleep(10);
        EXPECT_TRUE(fs::exists(ready)) << program << " did not start";
        return std::move(*child);
    }

    // The probe copied into the folder as a program of its own and started.
    ChildProcess run_from(const fs::path& folder, const std::string& name,
                          std::vector<std::pair<std::string, std::string>> environment) {
        fs::create_directories(folder);
        fs::copy_file(probe(), folder / name);
        return start(folder / name, std::move(environment));
    }

    // Stages the archive for the target, places it with "overwrite", and
    // leaves the placement to the test.
    std::expected<StagedInstallation, PackageError> staged_and_placed(const fs::path& target) {
        auto staged = stage_archive(archive, target, Uuid::random_v4()->to_string(), kMiB, std::nullopt);
        if (!staged) return staged;
        auto placed = staged->placement.place(ConflictPolicy::Overwrite);
        if (!placed) {
            EXPECT_TRUE(staged->placement.settle(kStatePlacing));
            return std::unexpected(placed.error());
        }
        return staged;
    }

    // A product installed before, and its next version staged beside it.
    std::expected<StagedInstallation, PackageError> next_version() {
        fs::create_directories(product);
        testing::write_bytes(product / "old.txt", "previous");
        ZipBuilder().file("new.txt", "next").write(archive);
        return stage_archive(archive, product, Uuid::random_v4()->to_string(), kMiB, std::nullopt);
    }

    testing::TempDir dir;
    fs::path archive = dir / "package.zip";
    fs::path game = dir / "game";
    fs::path product = game / "product";
};

// Flushing what an installation wrote opens only what it wrote: the game's
// running program beside the mod's folder is never opened for writing.
TEST_F(HeldFilesTest, AModIsInstalledAndRolledBackBesideTheGamesRunningProgram) {
    ChildProcess running = run_from(game, "game.exe", {{"PROBE_MODE", "sleep"}});
    const fs::path mod = game / "mod";

    ZipBuilder().file("data/one.txt", "first").write(archive);
    auto first = staged_and_placed(mod);
    ASSERT_TRUE(first) << failure(first);
    ASSERT_TRUE(first->placement.settle(kStateRecorded));
    EXPECT_EQ(files_below(mod), (Files{{"data/one.txt", "first"}}));

    // An update put in place and then undone, as when recording it failed.
    ZipBuilder().file("data/one.txt", "second").write(archive);
    auto second = staged_and_placed(mod);
    ASSERT_TRUE(second) << failure(second);
    EXPECT_EQ(files_below(mod).at("data/one.txt"), "second");
    auto undone = second->placement.settle(kStatePlacing);
    ASSERT_TRUE(undone) << failure(undone);
    EXPECT_EQ(files_below(mod), (Files{{"data/one.txt", "first"}}));
    EXPECT_EQ(names_in(game), (std::vector<std::string>{"game.exe", "mod"}));
    EXPECT_TRUE(running.running());
    ASSERT_TRUE(running.terminate(platform::kKillExitCode));
    EXPECT_TRUE(running.wait(10s));
}

// Mending an installed mod while the game has loaded a library of the mod:
// the restored file is flushed through its own handle and the folder it
// was renamed in through the folder's, and the loaded library, which opens
// for no writer, is never opened. (A program running from inside the mod
// would refuse the repair before anything changes.)
TEST_F(HeldFilesTest, AModIsRepairedWhileTheGameHasALibraryOfItLoaded) {
    struct Quiet : ProgressObserver {
        std::expected<void, std::string> progress(const Progress&) override { return {}; }
    } quiet;
    const platform::AppFolders folders{dir / "data", dir / "data"};
    const std::string product_id = Uuid::random_v4()->to_string();
    const fs::path mod = game / "mod";
    ZipBuilder().file("data/one.txt", "first").file("tool.exe", testing::read_bytes(probe())).write(archive);

    // Installed and recorded as the installer records it, its archive cached.
    auto installed = staged_and_placed(mod);
    ASSERT_TRUE(installed) << failure(installed);
    ASSERT_TRUE(installed->placement.settle(kStateRecorded));
    auto registry = Registry::open(folders);
    ASSERT_TRUE(registry) << registry.error().display();
    ASSERT_TRUE(registry->record_installation(
        {product_id, "mod", "1.0.0", path_text(installed->placement.target()), std::nullopt, "installed"},
        installed->files));
    const auto archive_size = fs::file_size(archive);
    ASSERT_TRUE(registry->upsert_download_task({Uuid::random_v4()->to_string(), product_id, "1.0.0", path_text(archive),
                                                archive_size, archive_size, "completed"}));

    fs::remove(mod / "data" / "one.txt");
    fs::copy_file(probe(), game / "game.exe", fs::copy_options::overwrite_existing);
    const fs::path loaded = dir / "loaded";
    ChildProcess tool = start(
        game / "game.exe",
        {{"PROBE_MODE", "image"}, {"PROBE_FILE", (mod / "tool.exe").string()}, {"PROBE_OUTPUT", loaded.string()}});
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !fs::exists(loaded) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(loaded)) << "the game did not load the library";

    auto api = ApiClient::create({"https://localhost:1/api/v1", ""});
    ASSERT_TRUE(api);
    auto repaired = repair_product(
        *api, folders, std::nullopt, product_id, [](const InstalledProduct&) { return false; }, quiet);
    ASSERT_TRUE(repaired) << repaired.error().display();
    EXPECT_EQ(repaired->source, "cache");
    EXPECT_EQ(repaired->restored, std::vector<std::string>{"data/one.txt"});
    EXPECT_EQ(testing::read_bytes(mod / "data" / "one.txt"), "first");
    ASSERT_TRUE(tool.terminate(platform::kKillExitCode));
    EXPECT_TRUE(tool.wait(10s));
}

// A product's own folder cannot be set aside while a program runs from it;
// one that ends within a moment no longer stands in the way.
TEST_F(HeldFilesTest, AProductsFolderIsSetAsideOnceItsProgramHasEnded) {
    auto staged = next_version();
    ASSERT_TRUE(staged) << failure(staged);

    ChildProcess ending = run_from(product, "product.exe", {{"PROBE_MODE", "pause"}, {"PROBE_MILLISECONDS", "500"}});
    // Held now: moving it without waiting fails.
    ASSERT_FALSE(::MoveFileExW(product.c_str(), (game / "elsewhere").c_str(), 0));
    auto placed = staged->placement.place(ConflictPolicy::Overwrite);
    ASSERT_TRUE(placed) << failure(placed);
    EXPECT_TRUE(*placed);
    EXPECT_FALSE(ending.running());
    auto previous = files_below(staged->placement.backup_path());
    EXPECT_EQ(previous.at("old.txt"), "previous");
    EXPECT_TRUE(previous.contains("product.exe"));

    ASSERT_TRUE(staged->placement.settle(kStateRecorded));
    EXPECT_EQ(files_below(product), (Files{{"new.txt", "next"}}));
    EXPECT_EQ(names_in(game), std::vector<std::string>{"product"});
}

// One that keeps running still holds it once the brief retries are spent:
// the installation fails with the system's own words and changes nothing.
TEST_F(HeldFilesTest, AProductsFolderHeldByARunningProgramFailsAfterTheBoundedWait) {
    auto staged = next_version();
    ASSERT_TRUE(staged) << failure(staged);

    ChildProcess running = run_from(product, "product.exe", {{"PROBE_MODE", "sleep"}});
    ASSERT_FALSE(::MoveFileExW(product.c_str(), (game / "elsewhere").c_str(), 0));
    const DWORD refused = ::GetLastError();
    const Files before = files_below(product);

    const auto started = std::chrono::steady_clock::now();
    auto placed = staged->placement.place(ConflictPolicy::Overwrite);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(failure(placed), "file operation failed: " + platform::windows::error_text(refused));
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 30s);

    auto undone = staged->placement.settle(kStatePlacing);
    ASSERT_TRUE(undone) << failure(undone);
    EXPECT_EQ(files_below(product), before);
    EXPECT_EQ(names_in(game), std::vector<std::string>{"product"});
    EXPECT_TRUE(running.running());
    ASSERT_TRUE(running.terminate(platform::kKillExitCode));
    EXPECT_TRUE(running.wait(10s));
}

}  // namespace
}  // namespace morvane
