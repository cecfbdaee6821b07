// The player's own files in an installation that an update replaces: every
// one placed into the new installation byte for byte, as a second name of
// the same file where the file system has them and as a copy where it has
// none, and set aside beside a package file of the same name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "packages/player_files.hpp"
#include "platform/files.hpp"
#include "support/folder_tree.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::Tree;
using testing::tree;

constexpr const char* kStamp = "20270103-101500";

// The previous version as recorded, and what the player added to it.
const Tree kRecorded = {{"replays.cfg", "cfg 1.0"}, {"scripts/replays.lua", "lua 1.0"}, {"docs/readme.txt", "1.0"}};
const std::vector<std::string> kRecordedPaths = {"docs/readme.txt", "replays.cfg", "scripts/replays.lua"};
const Tree kPlayers = {
    {"saved/battle1.rec", "recording"},
    {"notes.txt", "my notes"},
    {"screenshots/2026", "folder"},          // empty, still the player's
    {"scripts/mine.lua", "my script"},       // in a folder of the package
    {"lang/ru.txt", "my translation"},       // the new version brings its own
    {"help", "my help file"},                // the new version has a folder there
    {"docs/extra/more.txt", "more"},         // docs becomes a file in the new version
    {".heronwick-0d8f3c1e.repair", "ours"},  // the launcher's own, left out
};
// The new version, unpacked into the staging folder.
const Tree kPackage = {{"replays.cfg", "cfg 1.1"},
                       {"scripts/replays.lua", "lua 1.1"},
                       {"lang/ru.txt", "ru 1.1"},
                       {"help/index.txt", "help 1.1"},
                       {"docs", "docs 1.1"}};

const Tree kCarried = {
    {"replays.cfg", "cfg 1.1"},
    {"scripts", "folder"},
    {"scripts/replays.lua", "lua 1.1"},
    {"scripts/mine.lua", "my script"},
    {"lang", "folder"},
    {"lang/ru.txt", "ru 1.1"},
    {"lang/ru.txt.player-20270103-101500", "my translation"},
    {"help", "folder"},
    {"help/index.txt", "help 1.1"},
    {"help.player-20270103-101500", "my help file"},
    {"docs", "docs 1.1"},
    {"docs.player-20270103-101500", "folder"},
    {"docs.player-20270103-101500/extra", "folder"},
    {"docs.player-20270103-101500/extra/more.txt", "more"},
    {"saved", "folder"},
    {"saved/battle1.rec", "recording"},
    {"notes.txt", "my notes"},
    {"screenshots", "folder"},
    {"screenshots/2026", "folder"},
};

struct Installations {
    fs::path previous;
    fs::path staging;
};

Installations prepare(const fs::path& parent) {
    Installations at{parent / "replays", parent / "staging"};
    make_tree(at.previous, kRecorded);
    make_tree(at.previous, kPlayers);
    make_tree(at.staging, kPackage);
    return at;
}

std::expected<CarriedFiles, PackageError> carry(const Installations& at) {
    auto previous = platform::Folder::open(at.previous);
    auto staging = platform::Folder::open(at.staging);
    if (!previous || !staging) return std::unexpected(PackageError::file_operation("cannot open the folders"));
    return carry_player_files(*previous, *staging, kRecordedPaths, at.staging.parent_path(), kStamp);
}

TEST(PlayerFilesTest, EveryFileTheRecordDoesNotListGoesIntoTheNewInstallationAsASecondName) {
    testing::TempDir dir;
    auto at = prepare(dir.path());
    const Tree before = tree(at.previous);

    auto carried = carry(at);
    ASSERT_TRUE(carried) << carried.error().display();
    EXPECT_EQ(tree(at.staging), kCarried);
    EXPECT_EQ(carried->files, 6u);
    EXPECT_EQ(carried->set_aside, 2u);
    EXPECT_EQ(carried->copied, 0u);
    // Nothing was copied: each is the very file of the previous installation,
    // which keeps its own names until it is deleted.
    EXPECT_TRUE(fs::equivalent(at.previous / "saved/battle1.rec", at.staging / "saved/battle1.rec"));
    EXPECT_TRUE(fs::equivalent(at.previous / "lang/ru.txt", at.staging / "lang/ru.txt.player-20270103-101500"));
    EXPECT_EQ(tree(at.previous), before);
    fs::remove_all(at.previous);
    EXPECT_EQ(tree(at.staging), kCarried);
}

TEST(PlayerFilesTest, TheLaunchersOwnNamesAndRecordedFilesStayBehind) {
    testing::TempDir dir;
    auto at = prepare(dir.path());
    ASSERT_TRUE(carry(at));
    for (const auto& [path, bytes] : tree(at.staging)) {
        EXPECT_EQ(path.find(".heronwick-"), std::string::npos) << path;
        if (kPackage.contains(path)) {
            EXPECT_EQ(bytes, kPackage.at(path)) << path;
        }
    }
    // A recorded file the new version no longer has is the old version's.
    EXPECT_FALSE(fs::exists(at.staging / "docs/readme.txt"));
}

#ifndef _WIN32
// Runs a program with nothing of the test's open but /dev/null: fusefat stays
// behind as the mount's daemon, and a pipe of the test's runner it held would
// keep the runner waiting for the end of the test's output.
int run_quietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        ::close_range(3, ~0U, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// FAT keeps one name per file; fusefat mounts an image of one without
// privileges beyond /dev/fuse.
class FatFolder {
public:
    explicit FatFolder(const fs::path& dir) : image_(dir / "fat.img"), mount_(dir / "fat") {
        fs::create_directories(mount_);
        std::ofstream(image_, std::ios::binary).close();
        fs::resize_file(image_, 16 << 20);
        if (run_quietly({"mkfs.vfat", image_.string()}) != 0) return;
        mounted_ = run_quietly({"fusefat", "-o", "rw+", image_.string(), mount_.string()}) == 0;
    }
    ~FatFolder() {
        if (!mounted_) return;
        // fuse3 names its tool fusermount3, fuse 2 fusermount; root can
        // always detach the mount itself, which ends the daemon.
        if (run_quietly({"fusermount3", "-u", mount_.string()}) == 0) return;
        if (run_quietly({"fusermount", "-u", mount_.string()}) == 0) return;
        ::umount2(mount_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return mount_; }

private:
    fs::path image_, mount_;
    bool mounted_ = false;
};

TEST(PlayerFilesTest, WithoutHardLinksEachFileIsCopiedByteForByte) {
    testing::TempDir dir;
    FatFolder fat(dir.path());
    if (!fat.mounted()) GTEST_SKIP() << "no FAT file system can be mounted here (fusefat, mkfs.vfat)";
    auto at = prepare(fat.path());
    const Tree before = tree(at.previous);

    auto carried = carry(at);
    ASSERT_TRUE(carried) << carried.error().display();
    EXPECT_EQ(tree(at.staging), kCarried);
    EXPECT_EQ(carried->copied, carried->files);
    EXPECT_FALSE(fs::equivalent(at.previous / "notes.txt", at.staging / "notes.txt"));
    EXPECT_EQ(tree(at.previous), before);
}
#endif

}  // namespace
}  // namespace morvane
