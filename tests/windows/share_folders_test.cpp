// Folders on a network share, reached by the share's name
// (\\server\share\...), as a chosen folder on a share or on a mapped drive
// is once canonical. The share comes from MORVANE_TEST_SHARE: a share's root
// in which the test may make folders. Under Wine scripts/suites/windows makes
// one (a folder the prefix's dosdevices\unc\localhost links to, which is how
// Wine serves shares); on Windows any writable share will do, such as
// \\localhost\C$\Temp for an administrator.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include "platform/files.hpp"
#include "platform/windows/text.hpp"

namespace morvane {
namespace {

using platform::windows::narrow;

std::optional<std::wstring> test_share() {
    wchar_t value[1024];
    DWORD length = ::GetEnvironmentVariableW(L"MORVANE_TEST_SHARE", value, 1024);
    if (length == 0 || length >= 1024) return std::nullopt;
    std::wstring share(value, length);
    if (share.back() == L'\\') share.pop_back();
    return share;
}

// A folder of the test's own on the share, removed with what it holds.
class ShareFolder {
public:
    explicit ShareFolder(const std::wstring& share) {
        std::random_device random;
        path_ = share + L"\\morvane-share-test." + std::to_wstring(random());
        made_ = ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ShareFolder(const ShareFolder&) = delete;
    ShareFolder& operator=(const ShareFolder&) = delete;
    ~ShareFolder() {
        ::DeleteFileW((path_ + L"\\sub\\deeper\\made-through-the-handle.txt").c_str());
        ::RemoveDirectoryW((path_ + L"\\sub\\deeper").c_str());
        ::RemoveDirectoryW((path_ + L"\\sub").c_str());
        ::RemoveDirectoryW(path_.c_str());
    }
    bool made() const { return made_; }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    bool made_ = false;
};

TEST(ShareFoldersTest, AFolderOnAShareOpensWithoutLinksFromTheSharesRoot) {
    auto share = test_share();
    if (!share) GTEST_SKIP() << "no share to test with: MORVANE_TEST_SHARE names none";
    ShareFolder folder(*share);
    ASSERT_TRUE(folder.made()) << narrow(folder.path()) << ": " << platform::windows::last_error_text();
    ASSERT_TRUE(::CreateDirectoryW((folder.path() + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder.path() + L"\\sub\\deeper").c_str(), nullptr));

    for (const std::wstring& root : {*share, L"\\\\?\\UNC\\" + share->substr(2)}) {
        SCOPED_TRACE(narrow(root));
        auto opened = platform::Folder::open_without_links(root);
        EXPECT_TRUE(opened.has_value()) << opened.error();
    }
    auto deeper = platform::Folder::open_without_links(folder.path() + L"\\sub\\deeper");
    ASSERT_TRUE(deeper.has_value()) << deeper.error();
    // The handle holds that very folder.
    auto file = deeper->create_file("made-through-the-handle.txt", false);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_TRUE(file->close().has_value());
    EXPECT_NE(::GetFileAttributesW((folder.path() + L"\\sub\\deeper\\made-through-the-handle.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);

    // What is not there is still reported as such.
    auto missing = platform::Folder::open_without_links(folder.path() + L"\\sub\\missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace morvane
