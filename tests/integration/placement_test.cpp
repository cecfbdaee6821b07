// What an installation run leaves beside its target at each instant it can
// die at, and how settling it brings back exactly one whole installation;
// the moves of the folder handle it relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "core/paths.hpp"
#include "packages/placement.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"
#include "support/folder_link.hpp"
#include "support/folder_tree.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Tree;

const std::string kId = "0d8f3c1e-6b2a-4c57-9e11-3a7b5c9d2f40";
const std::string kStaging = ".heronwick-" + kId + ".staging";
const std::string kBackup = ".heronwick-" + kId + ".backup";
const std::string kKeep = ".heronwick-" + kId + ".keep";
const std::string kDiscard = ".heronwick-" + kId + ".discard";
const std::string kMarker = ".heronwick-" + kId + ".new";

// The tree below a folder, where a kept previous installation's name, which
// carries the time it was kept, reads "game (backup)".
Tree tree(const fs::path& root) {
    static const std::regex kept(R"(^game \(backup \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\))");
    Tree items;
    for (auto& [path, content] : testing::tree(root)) items[std::regex_replace(path, kept, "game (backup)")] = content;
    return items;
}

// The installations as they look at the target, under the name given.
Tree old_at(const std::string& name) {
    return {{name, "folder"}, {name + "/old.txt", "old"}, {name + "/saves", "folder"}, {name + "/saves/slot", "1"}};
}
Tree new_at(const std::string& name, bool marked) {
    Tree items{{name, "folder"}, {name + "/bin", "folder"}, {name + "/bin/game", "new"}};
    if (marked) items[name + "/" + kMarker] = "";
    return items;
}
Tree both(Tree a, const Tree& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct Interrupted {
    const char* instant;
    std::string_view state;
    Tree left;
    Tree settled;
};

// A replacement goes: staging filled and sealed; swapped with the target
// (or, where the file system cannot swap, the target set aside and the
// staging moved in); the previous one moved to the backup name; recorded;
// the backup and marker removed. Undoing moves the new one to the discard
// name and the backup back. A kill can stop any of these half-way.
const Interrupted kInterrupted[] = {
    {"unpacking", kStateExtracting, both(old_at("game"), {{kStaging, "folder"}, {kStaging + "/bin", "folder"}}),
     old_at("game")},
    {"sealed, nothing moved", kStatePlacing, both(old_at("game"), new_at(kStaging, true)), old_at("game")},
    {"swapped", kStatePlacing, both(old_at(kStaging), new_at("game", true)), old_at("game")},
    {"swapped, previous set aside", kStatePlacing, both(old_at(kBackup), new_at("game", true)), old_at("game")},
    {"previous set aside without a swap", kStatePlacing, both(old_at(kBackup), new_at(kStaging, true)), old_at("game")},
    {"undoing, new one on its way out", kStatePlacing,
     both(old_at(kBackup), {{kDiscard, "folder"}, {kDiscard + "/bin", "folder"}}), old_at("game")},
    {"undone but for the discard", kStatePlacing, both(old_at("game"), {{kDiscard, "folder"}}), old_at("game")},
    {"new installation sealed", kStatePlacing, new_at(kStaging, true), {}},
    {"new installation moved in", kStatePlacing, new_at("game", true), {}},
    {"recorded", kStateRecorded, both(old_at(kBackup), new_at("game", true)), new_at("game", false)},
    {"recorded, backup half removed", kStateRecorded, both(new_at("game", false), {{kBackup, "folder"}}),
     new_at("game", false)},
    // A folder that no record named, kept: under the keep name until the
    // new installation is recorded, then beside it under its backup name.
    {"swapped, previous set aside to be kept", kStatePlacing, both(old_at(kKeep), new_at("game", true)),
     old_at("game")},
    {"previous set aside to be kept without a swap", kStatePlacing, both(old_at(kKeep), new_at(kStaging, true)),
     old_at("game")},
    {"recorded, previous to be kept", kStateRecorded, both(old_at(kKeep), new_at("game", true)),
     both(old_at("game (backup)"), new_at("game", false))},
    {"a folder of the player's appeared at a new installation's target",
     kStatePlacing,
     both({{"game", "folder"}, {"game/mine.txt", "mine"}}, new_at(kStaging, true)),
     {{"game", "folder"}, {"game/mine.txt", "mine"}}},
};

TEST(PlacementTest, SettlingEveryInterruptedInstantLeavesOneWholeInstallation) {
    for (const auto& c : kInterrupted) {
        SCOPED_TRACE(c.instant);
        TempDir dir;
        fs::path parent = dir / "games";
        fs::create_directories(parent);
        testing::make_tree(parent, c.left);
        ASSERT_EQ(tree(parent), c.left);

        auto placement = Placement::reopen(parent / "game", kId);
        ASSERT_TRUE(placement && *placement);
        auto settled = (*placement)->settle(c.state);
        ASSERT_TRUE(settled) << settled.error().display();
        EXPECT_EQ(tree(parent), c.settled);
        // Where a previous folder was kept, settling answers where.
        if (c.settled.contains("game (backup)")) {
            ASSERT_TRUE(*settled);
            EXPECT_EQ((*settled)->parent_path(), parent);
            EXPECT_EQ(tree(**settled), (Tree{{"old.txt", "old"}, {"saves", "folder"}, {"saves/slot", "1"}}));
        } else {
            EXPECT_FALSE(*settled);
        }
        // A kill during the settling itself is settled the same way again.
        ASSERT_TRUE((*placement)->settle(c.state));
        EXPECT_EQ(tree(parent), c.settled);
    }
}

TEST(PlacementTest, WhatNoRunOfTheOperationMadeIsLeftAloneAndReported) {
    TempDir dir;
    fs::path parent = dir / "games";
    // The previous installation waits under the backup name, but the target
    // holds something that is neither it nor the new one.
    Tree left = both(old_at(kBackup), {{"game", "folder"}, {"game/mine.txt", "mine"}});
    testing::make_tree(parent, left);
    auto placement = Placement::reopen(parent / "game", kId);
    ASSERT_TRUE(placement && *placement);
    auto settled = (*placement)->settle(kStatePlacing);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().display(),
              "file operation failed: cannot tell which installation is whole at " + path_text(parent / "game"));
    EXPECT_EQ(tree(parent), left);
}

TEST(PlacementTest, ReopeningNeedsTheParentAsItWas) {
    TempDir dir;
    // Gone: nothing of the operation can be there.
    auto gone = Placement::reopen(dir / "games" / "game", kId);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);

    // Reached through a link now: refused, the link's destination untouched.
    testing::make_tree(dir / "elsewhere", new_at(kStaging, true));
    if (!testing::make_folder_link(dir / "elsewhere", dir / "games")) GTEST_SKIP() << "no links can be made here";
    auto linked = Placement::reopen(dir / "games" / "game", kId);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().display(), "unsafe relative path in package metadata: " + path_text(dir / "games"));
    EXPECT_EQ(tree(dir / "elsewhere"), new_at(kStaging, true));
}

TEST(FolderMoveTest, EachModeDoesWhatItSaysOrAnswersThatItCannot) {
    TempDir dir;
    testing::make_tree(dir.path(),
                       {{"a", "folder"}, {"a/x", "from a"}, {"b", "folder"}, {"b/y", "from b"}, {"empty", "folder"}});
    auto folder = platform::Folder::open(dir.path());
    ASSERT_TRUE(folder);

    // An empty folder at the destination is not quietly replaced.
    auto refused = folder->move("a", "empty", platform::MoveMode::NoReplace);
    if (refused && !*refused) GTEST_SKIP() << "this file system cannot refuse to replace in one step";
    EXPECT_FALSE(refused);

    // Swapping is all or nothing: where the system cannot, nothing moves.
    auto swapped = folder->move("a", "b", platform::MoveMode::Exchange);
    ASSERT_TRUE(swapped);
    if (*swapped) {
        EXPECT_EQ(tree(dir.path()),
                  (Tree{{"a", "folder"}, {"a/y", "from b"}, {"b", "folder"}, {"b/x", "from a"}, {"empty", "folder"}}));
    } else {
        EXPECT_EQ(tree(dir.path()),
                  (Tree{{"a", "folder"}, {"a/x", "from a"}, {"b", "folder"}, {"b/y", "from b"}, {"empty", "folder"}}));
        ASSERT_TRUE(folder->move("a", "c", platform::MoveMode::Replace));
        ASSERT_TRUE(folder->move("b", "a", platform::MoveMode::Replace));
        ASSERT_TRUE(folder->move("c", "b", platform::MoveMode::Replace));
    }

    auto moved = folder->move("a", "d", platform::MoveMode::Replace);
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ(tree(dir.path()),
              (Tree{{"b", "folder"}, {"b/x", "from a"}, {"d", "folder"}, {"d/y", "from b"}, {"empty", "folder"}}));
}

TEST(FolderMoveTest, RemovingATreeRemovesLinksNotWhatTheyLeadTo) {
    TempDir dir;
    testing::make_tree(dir.path(),
                       {{"keep", "folder"}, {"keep/precious", "keep me"}, {"doomed/sub", "folder"}, {"doomed/f", "x"}});
    if (!testing::make_folder_link(dir / "keep", dir / "doomed" / "sub" / "link"))
        GTEST_SKIP() << "no links can be made here";
    auto folder = platform::Folder::open(dir.path());
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->remove_tree("doomed"));
    ASSERT_TRUE(folder->remove_tree("never-was"));
    EXPECT_EQ(tree(dir.path()), (Tree{{"keep", "folder"}, {"keep/precious", "keep me"}}));
}

}  // namespace
}  // namespace morvane
