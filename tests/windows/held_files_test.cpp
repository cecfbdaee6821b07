// Installing beside and over programs that run: a game runs from the folder
// a mod is installed into, or a product's own folder holds the program that
// runs from it. Windows lets nobody open a running program's file for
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

#include "core/uuid.hpp"
#include "packages/extraction.hpp"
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
    // The probe copied into the folder as a program of its own, started
    // there (its working folder too) in the mode given, once it runs.
    ChildProcess run_from(const fs::path& folder, const std::string& name,
                          std::vector<std::pair<std::string, std::string>> environment) {
        auto self = platform::own_executable_path();
        EXPECT_TRUE(self) << self.error();
        fs::create_directories(folder);
        fs::copy_file(self->parent_path() / PROCESS_PROBE, folder / name);
        const fs::path ready = dir / ("ready-" + name);
        environment.emplace_back("PROBE_READY", ready.string());
        auto child = ChildProcess::spawn({folder / name, {}, folder, std::move(environment)});
        EXPECT_TRUE(child) << child.error();
        // Wine gives the new process its folder only as it starts to run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) ::Sleep(10);
        EXPECT_TRUE(fs::exists(ready)) << name << " did not start";
        return std::move(*child);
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
