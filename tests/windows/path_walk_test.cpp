// Where the walk without links starts for each form of an absolute Windows
// path: a drive's root, a share's root, and both again in the long form.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/path_walk.hpp"
#include "platform/windows/text.hpp"

namespace morvane {
namespace {

using platform::windows::narrow;
using platform::windows::path_walk;

std::string shown(const std::vector<std::wstring>& names) {
    std::string text;
    for (const auto& name : names) text += "[" + narrow(name) + "]";
    return text;
}

TEST(PathWalkTest, StartsAtTheRootOfTheDriveOrTheShare) {
    struct Case {
        const wchar_t* path;
        const wchar_t* root;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\", {L"a", L"b"}},
        {L"C:/a/b", L"C:\\", {L"a", L"b"}},
        {L"d:\\", L"d:\\", {}},
        {L"C:\\a\\.\\b\\\\c\\", L"C:\\", {L"a", L"b", L"c"}},
        // "\\server\" alone opens as nothing: the share's name belongs to the root.
        {L"\\\\server\\share\\a", L"\\\\server\\share\\", {L"a"}},
        {L"\\\\server\\share", L"\\\\server\\share\\", {}},
        {L"//server/share/a/b", L"\\\\server\\share\\", {L"a", L"b"}},
        {L"\\\\127.0.0.1\\C$\\Games", L"\\\\127.0.0.1\\C$\\", {L"Games"}},
        {L"\\\\?\\C:\\a", L"\\\\?\\C:\\", {L"a"}},
        {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\", {L"a"}},
        {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share\\", {}},
        {L"\\\\?\\Volume{0d9e2a5e-0000-0000-0000-100000000000}\\Games",
         L"\\\\?\\Volume{0d9e2a5e-0000-0000-0000-100000000000}\\",
         {L"Games"}},
        {L"\\\\.\\C:\\a", L"\\\\.\\C:\\", {L"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path));
        auto walk = path_walk(c.path);
        ASSERT_TRUE(walk.has_value());
        EXPECT_EQ(narrow(walk->root), narrow(c.root));
        EXPECT_EQ(shown(walk->names), shown(c.names));
    }
}

TEST(PathWalkTest, APathThatDoesNotNameItsVolumeOrShareHasNone) {
    for (const wchar_t* path :
         {L"", L"a\\b", L"C:", L"C:a", L"\\a", L"/a", L"\\\\server", L"\\\\server\\", L"\\\\server\\\\share",
          L"\\\\?\\", L"\\\\?\\UNC\\server", L"\\\\?\\UNC\\server\\", L"C:\\a\\..\\b", L"\\\\server\\share\\.."}) {
        EXPECT_FALSE(path_walk(path).has_value()) << narrow(path);
    }
}

}  // namespace
}  // namespace morvane
