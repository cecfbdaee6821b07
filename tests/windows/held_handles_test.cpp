// A held folder's members reach what is below it through handles, one name
// at a time, as Linux's openat and unlinkat do: a folder swapped for a
// junction between two steps is never listed, entered or emptied through.
// The layer makes its file calls through a table (file_calls.hpp) that the
// test fills with recorders, so it sees every call an operation makes.
//
// Not run here: a junction swapped in mid-removal. Wine 8 makes no junction
// (FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED) and opens what a
// host's link leads to even when asked for the link itself, so only real
// Windows (NTFS, with a second thread or an oplock on the folder to swap it
// between the listing and the opening) can show that the junction is
// removed itself. Here the link Wine has, the host's symbolic link, stands in.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/path_walk.hpp"
#include "platform/windows/text.hpp"
#include "support/folder_link.hpp"
#include "support/folder_tree.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::Folder;
using platform::windows::file_calls;
using platform::windows::FileCalls;

struct Call {
    std::string what;
    // The path of a call by path; the name of a call relative to a handle.
    std::wstring name;
    bool by_path = false;
    ULONG information_class = 0;
    DWORD disposition_flags = 0;  // of FileDispositionInfoEx
};

// FileDispositionInfoEx and FileDispositionInfo, as winbase.h numbers them
// (MinGW-w64 names the first only for newer Windows).
constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
// DELETE, POSIX_SEMANTICS and IGNORE_READONLY_ATTRIBUTE.
constexpr DWORD kDeleteAtOnce = 0x1 | 0x2 | 0x10;
constexpr ULONG kDisposition = FileDispositionInfo;

FileCalls real_calls;
std::vector<Call> calls;

void by_path(const char* what, LPCWSTR path) { calls.push_back({what, path ? path : L"", true}); }

// Every entry of the layer's table recorded, then passed on to the system.
class Recording {
public:
    Recording() {
        real_calls = file_calls();
        calls.clear();
        FileCalls& c = file_calls();
        c.create_file = [](LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE model) {
            by_path("CreateFileW", path);
            return real_calls.create_file(path, access, share, security, disposition, flags, model);
        };
        c.get_attributes = [](LPCWSTR path) {
            by_path("GetFileAttributesW", path);
            return real_calls.get_attributes(path);
        };
        c.set_attributes = [](LPCWSTR path, DWORD attributes) {
            by_path("SetFileAttributesW", path);
            return real_calls.set_attributes(path, attributes);
        };
        c.find_first = [](LPCWSTR path, LPWIN32_FIND_DATAW found) {
            by_path("FindFirstFileW", path);
            return real_calls.find_first(path, found);
        };
        c.delete_file = [](LPCWSTR path) {
            by_path("DeleteFileW", path);
            return real_calls.delete_file(path);
        };
        c.remove_directory = [](LPCWSTR path) {
            by_path("RemoveDirectoryW", path);
            return real_calls.remove_directory(path);
        };
        c.create_directory = [](LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
            by_path("CreateDirectoryW", path);
            return real_calls.create_directory(path, security);
        };
        c.move_file = [](LPCWSTR from, LPCWSTR to, DWORD flags) {
            by_path("MoveFileExW", from);
            return real_calls.move_file(from, to, flags);
        };
        c.create_hard_link = [](LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
            by_path("CreateHardLinkW", existing);
            return real_calls.create_hard_link(link, existing, security);
        };
        // A held file's path is what a call by path is then made with.
        c.final_path = [](HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
            calls.push_back({"GetFinalPathNameByHandleW", L"", true});
            return real_calls.final_path(file, path, size, flags);
        };
        c.get_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID buffer, DWORD size) {
            calls.push_back({"GetFileInformationByHandleEx", L"", false, static_cast<ULONG>(type)});
            return real_calls.get_information(file, type, buffer, size);
        };
        c.set_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID buffer, DWORD size) {
            const DWORD flags = type == kDispositionEx ? *static_cast<const DWORD*>(buffer) : 0;
            calls.push_back({"SetFileInformationByHandle", L"", false, static_cast<ULONG>(type), flags});
            return real_calls.set_information(file, type, buffer, size);
        };
        c.nt_create_file = [](PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES object, PIO_STATUS_BLOCK io,
                              PLARGE_INTEGER allocation, ULONG attributes, ULONG share, ULONG disposition,
                              ULONG options, PVOID ea, ULONG ea_length) {
            std::wstring name(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t));
            calls.push_back({"NtCreateFile", name, object->RootDirectory == nullptr});
            return real_calls.nt_create_file(file, access, object, io, allocation, attributes, share, disposition,
                                             options, ea, ea_length);
        };
        c.nt_query_directory = [](HANDLE file, HANDLE event, PVOID apc, PVOID context, PIO_STATUS_BLOCK io,
                                  PVOID buffer, ULONG length, FILE_INFORMATION_CLASS type, BOOLEAN single,
                                  PUNICODE_STRING mask, BOOLEAN restart) {
            std::wstring name = mask ? std::wstring(mask->Buffer, mask->Length / sizeof(wchar_t)) : L"";
            calls.push_back({"NtQueryDirectoryFile", name, false, static_cast<ULONG>(type)});
            return real_calls.nt_query_directory(file, event, apc, context, io, buffer, length, type, single, mask,
                                                 restart);
        };
        c.nt_set_information = [](HANDLE file, PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                  FILE_INFORMATION_CLASS type) {
            calls.push_back({"NtSetInformationFile", L"", false, static_cast<ULONG>(type)});
            return real_calls.nt_set_information(file, io, buffer, length, type);
        };
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    ~Recording() { file_calls() = real_calls; }
};

std::string described(const std::vector<Call>& made) {
    std::string text;
    for (const auto& call : made) {
        text += "  " + call.what;
        if (!call.name.empty()) text += " " + platform::windows::narrow(call.name);
        text += "\n";
    }
    return text;
}

std::vector<Call> calls_by_path() {
    std::vector<Call> found;
    for (const auto& call : calls)
        if (call.by_path) found.push_back(call);
    return found;
}

// Each name opened relative to a held folder is one name: no step goes
// through a folder it did not hold first.
std::vector<Call> multi_part_opens() {
    std::vector<Call> found;
    for (const auto& call : calls)
        if (call.what == "NtCreateFile" && call.name.find_first_of(L"\\/") != std::wstring::npos) found.push_back(call);
    return found;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a host's program under Wine, which starts it as it starts Windows
// programs, and waits until `done` holds; false where this is no Wine.
bool run_on_host(const wchar_t* program, std::wstring command, const std::function<bool()>& done) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The process Wine shows for a host's program may end before it has run.
    for (int tries = 0; tries < 300; ++tries) {
        if (done()) return true;
        ::Sleep(10);
    }
    return false;
}

// A path as the host names it, where Wine runs this program.
std::optional<std::wstring> host_name(const fs::path& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return std::nullopt;
    char* text = unix_name(path.c_str());
    if (text == nullptr) return std::nullopt;
    std::wstring name = platform::windows::wide(text);
    ::HeapFree(::GetProcessHeap(), 0, text);
    return name;
}

// A link to a folder: Windows's own, or, where Wine makes none
// (CreateSymbolicLinkW answers success and makes nothing), a host's link
// made by the host's ln. Its target is named by its host path, which Wine
// shows as a folder.
bool make_link(const fs::path& target, const fs::path& link) {
    if (testing::make_folder_link(target, link)) return true;
    auto target_text = host_name(target);
    auto parent_text = host_name(link.parent_path());
    if (!target_text || !parent_text) return false;
    return run_on_host(
        L"Z:\\bin\\ln",
        L"/bin/ln -s \"" + *target_text + L"\" \"" + *parent_text + L"/" + link.filename().native() + L"\"",
        [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

// Takes away a link make_link made, itself, never what it leads to: under
// Wine by the host's rm (Wine's own removal would go through to the target),
// on Windows as RemoveDirectoryW removes a link to a folder.
void remove_link(const fs::path& link) {
    auto gone = [&] { return ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; };
    if (auto text = host_name(link)) {
        run_on_host(L"Z:\\bin\\rm", L"/bin/rm -f \"" + *text + L"\"", gone);
        return;
    }
    ::RemoveDirectoryW(link.c_str());
}

class HeldHandlesTest : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(HeldHandlesTest, ANestedTreeIsRemovedThroughHandlesOnly) {
    testing::make_tree(dir.path(), {{"tree/a/b/c/deep.txt", "deep"},
                                    {"tree/a/empty", "folder"},
                                    {"tree/top.txt", "top"},
                                    {"tree/Кириллица/файл.txt", "текст"},
                                    {"kept.txt", "kept"}});
    // A read-only file goes as every other does.
    write(dir / "tree/a/b/read-only.txt", "ro");
    ASSERT_TRUE(::SetFileAttributesW((dir / "tree/a/b/read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    {
        Recording recording;
        auto removed = folder->remove_tree("tree");
        ASSERT_TRUE(removed) << removed.error();
    }
    EXPECT_EQ(testing::tree(dir.path()), (testing::Tree{{"kept.txt", "kept"}}));
    EXPECT_TRUE(calls_by_path().empty()) << described(calls_by_path());
    EXPECT_TRUE(multi_part_opens().empty()) << described(multi_part_opens());

    // Each of the ten entries is deleted through its own handle, asking for
    // POSIX semantics (the name goes at once, even while another program
    // holds the file) and no stop at the read-only mark first. Wine 8 does
    // not know FileDispositionInfoEx (ERROR_INVALID_PARAMETER), nor do FAT
    // and Windows 10 before 1809 know all its flags: the plain disposition
    // follows there, once for each entry.
    int asked_at_once = 0, plain = 0;
    for (const auto& call : calls) {
        if (call.what != "SetFileInformationByHandle") continue;
        if (call.information_class == kDispositionEx && call.disposition_flags == kDeleteAtOnce) ++asked_at_once;
        if (call.information_class == kDisposition) ++plain;
    }
    EXPECT_EQ(asked_at_once, 10) << described(calls);
    EXPECT_TRUE(plain == 0 || plain == 10) << described(calls);
}

// A link in the tree is removed itself where the system opens the link
// (Windows, FILE_OPEN_REPARSE_POINT); Wine 8 opens what a host's link leads
// to instead, and a deletion through that handle would delete the target:
// the removal refuses there, with the link still in place. Either way
// nothing the link leads to is touched, an empty folder included.
TEST_F(HeldHandlesTest, ALinkInTheTreeIsNeverFollowed) {
    struct Case {
        const char* what;
        testing::Tree elsewhere;
        const char* linked;  // below elsewhere
    };
    const Case cases[] = {
        {"a link to a folder with a file", {{"precious.txt", "keep me"}}, ""},
        // Deleting through the link's handle would delete this folder under Wine.
        {"a link to an empty folder", {{"kept", "folder"}}, "kept"},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path case_dir = dir / std::to_string(made++);
        testing::make_tree(case_dir / "elsewhere", c.elsewhere);
        const fs::path target = case_dir / "elsewhere" / c.linked;
        testing::make_tree(case_dir, {{"tree/a/file.txt", "gone"}});
        if (!make_link(target, case_dir / "tree/a/linked")) GTEST_SKIP() << "no links can be made here";
        auto folder = Folder::open(case_dir);
        ASSERT_TRUE(folder) << folder.error();
        Recording recording;
        auto removed = folder->remove_tree("tree");
        // Whether the system gives the link itself is told by what the
        // link's own handle says it is.
        HANDLE point =
            real_calls.create_file((case_dir / "tree/a/linked").c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        FILE_ATTRIBUTE_TAG_INFO info{};
        const bool left = point != INVALID_HANDLE_VALUE;
        if (left) {
            ::GetFileInformationByHandleEx(point, FileAttributeTagInfo, &info, sizeof info);
            ::CloseHandle(point);
        }
        if (removed) {
            EXPECT_FALSE(fs::exists(case_dir / "tree"));
        } else {
            EXPECT_TRUE(left) << removed.error();
            EXPECT_EQ(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
                << "a link the system opens itself was not removed: " << removed.error();
        }
        EXPECT_TRUE(calls_by_path().empty()) << described(calls_by_path());
        // Nothing below the link was asked for.
        for (const auto& call : calls) EXPECT_NE(call.name, L"precious.txt") << described(calls);
        EXPECT_EQ(testing::tree(case_dir / "elsewhere"), c.elsewhere);
        // What the refused removal left, for the test's folder to go.
        if (left) remove_link(case_dir / "tree/a/linked");
    }
}

// The folder walk and every member of a held folder: each step from a held
// handle, one name at a time. Only the walk's first step, the drive's root,
// is opened by its path.
TEST_F(HeldHandlesTest, AHeldFolderReachesWhatIsBelowItThroughHandles) {
    testing::make_tree(dir.path(), {{"game/mods/old.txt", "old"}, {"game/mods/a/b/c.txt", "c"}});
    const fs::path game = dir / "game";
    {
        Recording recording;
        auto walked = Folder::open_without_links(game);
        ASSERT_TRUE(walked) << walked.error();
        const std::wstring root = platform::windows::long_path(game.root_path());
        for (const auto& call : calls_by_path())
            EXPECT_EQ(call.name, root) << "only the root by its path\n" << described(calls_by_path());
        EXPECT_TRUE(multi_part_opens().empty()) << described(multi_part_opens());
    }
    auto folder = Folder::open_without_links(game);
    ASSERT_TRUE(folder) << folder.error();

    struct Step {
        const char* what;
        std::function<std::string()> run;  // empty when it went well
    };
    auto text = [](const auto& result) { return result ? std::string() : result.error(); };
    const std::vector<Step> steps = {
        {"open_folder", [&] { return text(folder->open_folder("mods")); }},
        {"names",
         [&] {
             auto mods = folder->open_folder("mods");
             if (!mods) return mods.error();
             return text(mods->names());
         }},
        {"node_kind", [&] { return text(folder->node_kind("mods/a/b/c.txt")); }},
        {"make_directory", [&] { return text(folder->make_directory("mods/new")); }},
        {"create_file",
         [&] {
             auto file = folder->create_file("mods/new/file.txt", false);
             if (!file) return file.error();
             return text(file->close_written());
         }},
        {"open_for_reading", [&] { return text(folder->open_for_reading("mods/a/b/c.txt")); }},
        {"move", [&] { return text(folder->move("mods/old.txt", "mods/renamed.txt", platform::MoveMode::NoReplace)); }},
        {"link_file",
         [&] {
             auto mods = folder->open_folder("mods");
             if (!mods) return mods.error();
             return text(mods->link_file("renamed.txt", *folder, "linked.txt"));
         }},
        {"remove_file", [&] { return text(folder->remove_file("mods/renamed.txt")); }},
        {"remove_tree", [&] { return text(folder->remove_tree("mods/new/file.txt")); }},
        {"remove_empty_folder", [&] { return text(folder->remove_empty_folder("mods/new")); }},
        {"sync", [&] { return text(folder->sync()); }},
        {"sync_tree", [&] { return text(folder->sync_tree()); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        Recording recording;
        EXPECT_EQ(step.run(), "");
        EXPECT_TRUE(calls_by_path().empty()) << described(calls_by_path());
    }
    EXPECT_EQ(testing::tree(game), (testing::Tree{{"mods", "folder"},
                                                  {"mods/a", "folder"},
                                                  {"mods/a/b", "folder"},
                                                  {"mods/a/b/c.txt", "c"},
                                                  {"linked.txt", "old"}}));
}

// A folder with no entry at all, not even "." and ".." (a FAT volume's
// root with nothing on it), answers the listing's first query with "no such
// file", as FindFirstFileW answers for it. That is an empty listing.
TEST_F(HeldHandlesTest, AFolderWithoutAnyEntryListsAsEmpty) {
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    Recording recording;
    file_calls().get_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID buffer, DWORD size) {
        if (type == FileIdBothDirectoryRestartInfo) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        return real_calls.get_information(file, type, buffer, size);
    };
    auto names = folder->names();
    ASSERT_TRUE(names) << names.error();
    EXPECT_TRUE(names->empty());
}

}  // namespace
}  // namespace morvane
