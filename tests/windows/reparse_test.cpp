// Which reparse points the launcher takes for links, by their tags as
// Windows documents them (winnt.h, and the reparse tags of the file system
// control codes): only name surrogates point elsewhere. Wine 8 makes no
// reparse point but its own views of the host's links, so the tags are
// checked here as the system would report them.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/windows/reparse.hpp"

namespace morvane {
namespace {

using platform::NodeKind;
using platform::windows::kind_of;

constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
// FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS, not in MinGW's headers: a
// placeholder whose contents are fetched when read.
constexpr DWORD kPlaceholder = FILE_ATTRIBUTE_REPARSE_POINT | 0x00400000;
// WSL's symbolic link, not in MinGW's headers.
constexpr DWORD kWslSymlink = 0xA000001D;

struct Case {
    const char* what;
    DWORD attributes;
    DWORD tag;
    NodeKind kind;
};

const Case kCases[] = {
    {"plain file", kFile, 0, NodeKind::File},
    {"plain folder", kFolder, 0, NodeKind::Directory},
    // A tag without the reparse attribute is no tag (FindFirstFile leaves
    // dwReserved0 undefined then).
    {"folder, stray tag", kFolder, IO_REPARSE_TAG_SYMLINK, NodeKind::Directory},
    {"symbolic link to a file", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, NodeKind::Link},
    {"symbolic link to a folder", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, NodeKind::Link},
    {"junction", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, NodeKind::Link},
    {"WSL symbolic link", kFile | kReparse, kWslSymlink, NodeKind::Link},
    // Reserved, never set by Windows; Wine shows the host's links so.
    {"reserved tag 0", kFolder | kReparse, 0, NodeKind::Link},
    {"reserved tag 1", kFile | kReparse, 1, NodeKind::Link},
    {"reserved tag 2", kFile | kReparse, 2, NodeKind::Link},
    {"OneDrive folder", kFolder | kReparse, IO_REPARSE_TAG_CLOUD, NodeKind::Directory},
    {"OneDrive file, fetched", kFile | kReparse, IO_REPARSE_TAG_CLOUD, NodeKind::File},
    {"OneDrive placeholder", kFile | kPlaceholder, IO_REPARSE_TAG_CLOUD_3, NodeKind::File},
    {"cloud file, tag 1", kFile | kReparse, IO_REPARSE_TAG_CLOUD_1, NodeKind::File},
    {"cloud folder, tag F", kFolder | kReparse, IO_REPARSE_TAG_CLOUD_F, NodeKind::Directory},
    {"compressed (WOF) file", kFile | kReparse, IO_REPARSE_TAG_WOF, NodeKind::File},
    {"deduplicated file", kFile | kReparse, IO_REPARSE_TAG_DEDUP, NodeKind::File},
    {"OneDrive's own tag", kFile | kReparse, IO_REPARSE_TAG_ONEDRIVE, NodeKind::File},
    {"projected file system folder", kFolder | kReparse, IO_REPARSE_TAG_PROJFS, NodeKind::Directory},
    // An app execution alias (in WindowsApps) starts an installed app but
    // is no name surrogate, so it counts as a file.
    {"app execution alias", kFile | kReparse, IO_REPARSE_TAG_APPEXECLINK, NodeKind::File},
    {"local socket", kFile | kReparse, IO_REPARSE_TAG_AF_UNIX, NodeKind::Other},
};

TEST(ReparseTagTest, OnlyNameSurrogatesAreLinks) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kind_of(c.attributes, c.tag), c.kind);
    }
    // Every cloud tag, whichever provider number it carries.
    for (DWORD provider = 0; provider <= 0xF; ++provider) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(kind_of(kFile | kReparse, IO_REPARSE_TAG_CLOUD | (provider << 12)), NodeKind::File);
    }
}

}  // namespace
}  // namespace morvane
