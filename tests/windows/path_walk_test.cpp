// Where the walk without links starts for each form of an absolute Windows
// path: a drive's root, a share's root, and both again in the long form;
// and the long form every path takes to a Win32 call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/path_walk.hpp"
#include "platform/windows/text.hpp"

namespace morvane {
namespace {

using platform::windows::long_form;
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

TEST(LongFormTest, EveryPathTakesTheLongFormFromTheCurrentFolder) {
    struct Case {
        const wchar_t* path;
        const wchar_t* current;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"C:\\Games\\Heron", L"D:\\x", L"\\\\?\\C:\\Games\\Heron"},
        {L"C:/Games//Heron/", L"D:\\x", L"\\\\?\\C:\\Games\\Heron"},
        {L"c:\\", L"D:\\x", L"\\\\?\\c:\\"},
        {L"C:\\Games\\.\\mods\\..\\Heron", L"D:\\x", L"\\\\?\\C:\\Games\\Heron"},
        {L"\\\\server\\share\\Games", L"D:\\x", L"\\\\?\\UNC\\server\\share\\Games"},
        // Trailing dots and spaces go from the last name, as the system takes them off.
        {L"C:\\Games\\Heron. . ", L"D:\\x", L"\\\\?\\C:\\Games\\Heron"},
        {L"C:\\Games\\...", L"D:\\x", L"\\\\?\\C:\\Games"},
        {L"C:\\Games. \\Heron", L"D:\\x", L"\\\\?\\C:\\Games. \\Heron"},
        {L"//server/share", L"D:\\x", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\server\\share\\a\\..\\b", L"D:\\x", L"\\\\?\\UNC\\server\\share\\b"},
        // Already long, or a device's: the caller's as it stands, "/" and all.
        {L"\\\\?\\C:\\a/b\\..", L"D:\\x", L"\\\\?\\C:\\a/b\\.."},
        {L"\\\\?\\UNC\\server\\share\\a", L"D:\\x", L"\\\\?\\UNC\\server\\share\\a"},
        {L"\\\\.\\pipe\\morvane", L"D:\\x", L"\\\\.\\pipe\\morvane"},
        // Relative forms, from the current folder in either form.
        {L"mods\\Heron", L"D:\\Games", L"\\\\?\\D:\\Games\\mods\\Heron"},
        {L"..\\Heron", L"D:\\Games\\x", L"\\\\?\\D:\\Games\\Heron"},
        {L".", L"\\\\?\\D:\\Games", L"\\\\?\\D:\\Games"},
        {L"a", L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x\\a"},
        {L"\\Heron", L"D:\\Games\\x", L"\\\\?\\D:\\Heron"},
        {L"\\Heron", L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\Heron"},
        {L"D:Heron", L"d:\\Games", L"\\\\?\\d:\\Games\\Heron"},
        {L"E:Heron", L"D:\\Games", L"\\\\?\\E:\\Heron"},
        // Russian names and names past MAX_PATH go as they are.
        {L"Игры\\Цапля", L"C:\\Пользователи", L"\\\\?\\C:\\Пользователи\\Игры\\Цапля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.path) + " from " + narrow(c.current));
        auto made = long_form(c.path, c.current);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(narrow(*made), narrow(c.expected));
    }
    const std::wstring deep = L"C:\\" + std::wstring(300, L'ж');
    EXPECT_EQ(long_form(deep, L"D:\\x"), L"\\\\?\\" + deep);
}

TEST(LongFormTest, APathAboveItsRootOrWithoutAVolumeHasNone) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\..", L"D:\\x"},
        {L"\\\\server\\share\\..", L"D:\\x"},
        {L"\\\\server", L"D:\\x"},
        {L"\\\\server\\\\share", L"D:\\x"},
        {L"..\\..\\a", L"D:\\x"},
        // A current folder that is not absolute gives relative paths nothing to start from.
        {L"a", L""},
        {L"a", L"relative"},
    };
    for (const auto& [path, current] : cases)
        EXPECT_FALSE(long_form(path, current).has_value()) << narrow(path) << " from " << narrow(current);
}

}  // namespace
}  // namespace morvane
