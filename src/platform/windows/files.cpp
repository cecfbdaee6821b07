#include "platform/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/paths.hpp"
#include "platform/brief_retry.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/path_walk.hpp"
#include "platform/windows/reparse.hpp"
#include "platform/windows/text.hpp"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace morvane::platform {

windows::FileCalls& windows::file_calls() {
    static FileCalls calls{&::CreateFileW,
                           &::GetFileAttributesW,
                           &::SetFileAttributesW,
                           &::FindFirstFileW,
                           &::DeleteFileW,
                           &::RemoveDirectoryW,
                           &::CreateDirectoryW,
                           &::MoveFileExW,
                           &::CreateHardLinkW,
                           &::GetFinalPathNameByHandleW,
                           &::GetFileInformationByHandleEx,
                           &::SetFileInformationByHandle,
                           &::NtCreateFile,
                           &::NtQueryDirectoryFile,
                           &::NtSetInformationFile};
    return calls;
}

namespace {

windows::FileCalls& calls() { return windows::file_calls(); }

using windows::as_handle;
using windows::as_integer;
using windows::error_text;
using windows::Handle;
using windows::last_error_text;
using windows::wide;

std::unexpected<std::string> failure(DWORD code) { return std::unexpected(error_text(code)); }
std::unexpected<std::string> last_failure() { return std::unexpected(last_error_text()); }
std::unexpected<DWORD> last_code() { return std::unexpected(::GetLastError()); }

// The steps that may be tried again keep the system's number until the end.
template <class T>
std::expected<T, std::string> as_text(std::expected<T, DWORD> step) {
    if (!step) return failure(step.error());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*step);
    }
}

// Windows reports a missing last part and a missing folder on the way with different codes;
// callers here treat both as absence.
bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle that only reads what a file or folder is, shared with everyone.
Handle open_to_inspect(const std::wstring& path, DWORD flags) {
    return Handle(
        calls().create_file(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The tag of the reparse point at the path, read from a handle on the point
// itself: opened only to read attributes, it neither fetches a placeholder
// nor stands in another program's way. 0 when it cannot be read, which
// counts as a link.
DWORD reparse_tag_at(const std::wstring& path) {
    Handle point = open_to_inspect(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!point.valid() || !calls().get_information(point.get(), FileAttributeTagInfo, &info, sizeof info)) return 0;
    // Wine opens what its link leads to even so, which is no reparse point.
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
    return info.ReparseTag;
}

NodeKind kind_by_path(const std::wstring& path, DWORD attributes) {
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return windows::kind_of(attributes, reparse ? reparse_tag_at(path) : 0);
}

std::expected<NodeKind, std::string> kind_at(const std::wstring& path) {
    DWORD attributes = calls().get_attributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (is_missing(code)) return NodeKind::Missing;
        return failure(code);
    }
    return kind_by_path(path, attributes);
}

// What an open handle is, by its own attributes and reparse tag.
std::expected<FILE_ATTRIBUTE_TAG_INFO, std::string> held_attributes(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!calls().get_information(handle, FileAttributeTagInfo, &info, sizeof info)) return last_failure();
    return info;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring native(const std::filesystem::path& path) { return windows::long_path(path); }

// Tries a move or a removal once, or, with RetryBriefly, again while another
// program holds a file in its way for a moment. A deletion that another
// program's open handle holds up leaves the name until that handle closes
// (DeleteFileW marks the file for deletion on close), so emptying a folder
// can meet ERROR_DIR_NOT_EMPTY for as long.
template <class Attempt>
auto patiently(WhenHeld held, Attempt attempt) -> decltype(attempt()) {
    if (held == WhenHeld::Fail) return attempt();
    return retry_while_held(
        attempt,
        [](DWORD code) {
            return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_DIR_NOT_EMPTY;
        },
        [](std::chrono::milliseconds wait) { ::Sleep(static_cast<DWORD>(wait.count())); });
}

// A read-only file cannot be deleted until it is no longer read-only.
void allow_deletion(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        calls().set_attributes(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

// A drive's root is the system's own; nobody can make it a link. Wine shows
// the root of its drive Z:, the host's root, as a reparse point, because its
// prefix reaches that drive through a host link; it is taken as a folder.
enum class DriveRoot { No, Yes };

// Folders are opened so that they cannot be renamed or removed while held
// (no delete sharing), and without following a reparse point.
std::expected<Handle, std::string> open_directory(const std::wstring& path, DriveRoot root = DriveRoot::No) {
    const bool check_link = root == DriveRoot::No;
    // Wine opens a link to a folder as the folder even when asked not to
    // follow it, but names it a reparse point by its path: both are asked.
    DWORD attributes = calls().get_attributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    if (check_link && kind_by_path(path, attributes) == NodeKind::Link) return failure(ERROR_CANT_ACCESS_FILE);
    // Everything below is reached from the folder's handle, which holds a
    // reparse point of another kind (a OneDrive folder, a compressed one)
    // at the point itself: names below it are the file system's own.
    Handle handle(calls().create_file(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return last_failure();
    auto info = held_attributes(handle.get());
    if (!info) return std::unexpected(info.error());
    if (check_link && windows::kind_of(info->FileAttributes, info->ReparseTag) == NodeKind::Link)
        return failure(ERROR_CANT_ACCESS_FILE);
    if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ERROR_DIRECTORY);
    return handle;
}

// The held file's path from its volume's root ("\a\b"; on a share
// "\server\share\a\b"), as the file system names it.
std::optional<std::wstring> name_on_volume(HANDLE held) {
    std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!calls().get_information(held, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) return std::nullopt;
    std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
    if (name.empty() || name.front() != L'\\') return std::nullopt;
    return name;
}

// Whether the long form names the held file itself.
bool names_held(HANDLE held, const std::wstring& path) {
    Handle there = open_to_inspect(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    return there.valid() && same_file(held, there.get());
}

// The held file's long form put together from its path on the volume and
// the volume's drive letter or share, each guess checked against the held
// file. GetFinalPathNameByHandleW answers no path past MAX_PATH under Wine
// (ERROR_MORE_DATA whatever the buffer), and none where the volume has no
// DOS name it can give.
std::expected<std::wstring, std::string> assembled_path(HANDLE held, DWORD final_error) {
    auto name = name_on_volume(held);
    if (!name) return failure(final_error);
    // Each drive is tried, not only the one whose volume serial matches:
    // reading a serial can prompt for a missing disk, and Wine reports on
    // the standard error every volume whose serial it cannot read. The
    // check against the held file is what counts; no prompt is shown.
    const DWORD drives = ::GetLogicalDrives();
    DWORD previous_mode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    std::optional<std::wstring> found;
    for (wchar_t letter = L'A'; letter <= L'Z' && !found; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) continue;
        std::wstring candidate = L"\\\\?\\" + std::wstring{letter, L':'} + *name;
        if (names_held(held, candidate)) found = std::move(candidate);
    }
    ::SetThreadErrorMode(previous_mode, nullptr);
    if (found) return *found;
    std::wstring on_share = L"\\\\?\\UNC" + *name;
    if (names_held(held, on_share)) return on_share;
    return failure(final_error);
}

// Where a held folder is now, in the long form that takes any name as it is.
std::expected<std::wstring, std::string> current_path(HANDLE folder) {
    std::wstring path(MAX_PATH, L'\0');
    // A path grows between two calls only if the folder moves meanwhile.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD length = calls().final_path(folder, path.data(), static_cast<DWORD>(path.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return assembled_path(folder, ::GetLastError());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return assembled_path(folder, ERROR_MORE_DATA);
}

std::expected<void, DWORD> remove_path(const std::wstring& path, NodeKind kind, DWORD attributes) {
    allow_deletion(path, attributes);
    bool folder_like =
        kind == NodeKind::Directory || (kind == NodeKind::Link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    BOOL removed = folder_like ? calls().remove_directory(path.c_str()) : calls().delete_file(path.c_str());
    if (!removed && !is_missing(::GetLastError())) return last_code();
    return {};
}

// Below a held folder everything goes as Linux's openat and unlinkat go: a
// name is opened relative to the handle of the folder that holds it
// (NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory), never at a path put
// together from the folder's, so a folder moved or swapped for a junction
// meanwhile changes nothing. The folders on the way of a name of several
// parts are passed as the system finds them, as openat passes them; the last
// name is opened itself, a reparse point there never followed.

// "/" and "\" both separate; the system takes "\" only.
std::wstring relative_name(std::string_view relative) {
    std::wstring name = wide(relative);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    while (!name.empty() && name.back() == L'\\') name.pop_back();
    return name;
}

enum class Follow { No, Yes };

struct Opening {
    ACCESS_MASK access = 0;
    ULONG share = kShareAll;
    ULONG options = 0;
    ULONG disposition = FILE_OPEN;
    Follow follow = Follow::No;
};

// An empty name opens the held folder itself again, as ReOpenFile does.
std::expected<Handle, DWORD> open_below(HANDLE folder, std::wstring_view name, const Opening& how) {
    if (name.size() > 0x7FFF) return std::unexpected(DWORD{ERROR_FILENAME_EXCED_RANGE});
    UNICODE_STRING text{};
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.Buffer = const_cast<PWSTR>(name.data());
    OBJECT_ATTRIBUTES object{};
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    ULONG options = how.options | FILE_SYNCHRONOUS_IO_NONALERT;
    if (how.follow == Follow::No) options |= FILE_OPEN_REPARSE_POINT;
    // As CreateFileW opens: the handle can be waited on and tells what it holds.
    NTSTATUS status =
        calls().nt_create_file(&handle, how.access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &io, nullptr,
                               FILE_ATTRIBUTE_NORMAL, how.share, how.disposition, options, nullptr, 0);
    if (!NT_SUCCESS(status)) return std::unexpected(::RtlNtStatusToDosError(status));
    return Handle(handle);
}

// The folder that holds the last name of a relative one, and that name.
struct Parent {
    Handle owned;  // held here when the name has folders on its way
    HANDLE folder = nullptr;
    std::wstring name;
};

std::expected<Parent, DWORD> parent_of(HANDLE folder, std::string_view relative) {
    std::wstring name = relative_name(relative);
    // Nothing names the held folder itself.
    if (name.empty()) return std::unexpected(DWORD{ERROR_INVALID_NAME});
    auto cut = name.rfind(L'\\');
    if (cut == std::wstring::npos) return Parent{Handle(), folder, std::move(name)};
    auto held = open_below(folder, std::wstring_view(name).substr(0, cut),
                           {FILE_LIST_DIRECTORY, kShareAll, FILE_DIRECTORY_FILE, FILE_OPEN, Follow::Yes});
    if (!held) {
        // What is missing is a folder on the way, as a call by path says.
        if (held.error() == ERROR_FILE_NOT_FOUND) return std::unexpected(DWORD{ERROR_PATH_NOT_FOUND});
        return std::unexpected(held.error());
    }
    HANDLE raw = held->get();
    return Parent{std::move(*held), raw, name.substr(cut + 1)};
}

// A path through something that is not a folder leads to nothing.
bool is_missing_below(DWORD code) { return is_missing(code) || code == ERROR_DIRECTORY; }

// An entry as the folder's listing shows it.
struct Entry {
    std::wstring name;
    DWORD attributes = 0;
    DWORD tag = 0;
    NodeKind kind() const { return windows::kind_of(attributes, tag); }
};

// A reparse point's tag is in the record's EaSize.
Entry entry_from(const FILE_ID_BOTH_DIR_INFO& record) {
    Entry entry{std::wstring(record.FileName, record.FileNameLength / sizeof(wchar_t)), record.FileAttributes, 0};
    if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) entry.tag = record.EaSize;
    return entry;
}

// A listing's place and its filter belong to the handle it is read through,
// so each listing reads through a handle of its own on the held folder.
std::expected<Handle, DWORD> listing_of(HANDLE folder) {
    return open_below(folder, L"", {FILE_LIST_DIRECTORY, kShareAll, FILE_DIRECTORY_FILE});
}

// Every entry of the held folder but "." and "..".
std::expected<std::vector<Entry>, DWORD> list_entries(HANDLE folder) {
    auto listing = listing_of(folder);
    if (!listing) return std::unexpected(listing.error());
    std::vector<Entry> entries;
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;
    while (calls().get_information(listing->get(), part, buffer.data(), size)) {
        part = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
        for (;;) {
            const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            Entry entry = entry_from(*record);
            if (entry.name != L"." && entry.name != L"..") entries.push_back(std::move(entry));
            if (record->NextEntryOffset == 0) break;
            at += record->NextEntryOffset;
        }
    }
    DWORD code = ::GetLastError();
    // A folder without even "." and ".." (the root of a FAT volume with
    // nothing on it) has no entry for the first query to find.
    if (code == ERROR_FILE_NOT_FOUND && part == FileIdBothDirectoryRestartInfo) return entries;
    if (code != ERROR_NO_MORE_FILES) return std::unexpected(code);
    return entries;
}

// ntstatus.h, which does not go with windows.h, names them.
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);

// The held folder's entry of one name, matched as the file system matches
// names. The name filters the listing, where "*", "?" and the DOS wildcards
// "<", ">" and '"' would match others; no name on the disk holds them.

std::expected<Entry, DWORD> find_entry(HANDLE folder, std::wstring_view name) {
    if (name.empty() || name.find_first_of(L"*?<>\"\\") != std::wstring_view::npos)
        return std::unexpected(DWORD{ERROR_INVALID_NAME});
    auto listing = listing_of(folder);
    if (!listing) return std::unexpected(listing.error());
    std::vector<LONGLONG> buffer((sizeof(FILE_ID_BOTH_DIR_INFO) + 0x10000) / sizeof(LONGLONG) + 1);
    UNICODE_STRING mask{};
    mask.Length = mask.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    mask.Buffer = const_cast<PWSTR>(name.data());
    IO_STATUS_BLOCK io{};
    NTSTATUS status = calls().nt_query_directory(listing->get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                                 static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
                                                 FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    if (status == kStatusNoSuchFile || status == kStatusNoMoreFiles)
        return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
    if (!NT_SUCCESS(status)) return std::unexpected(::RtlNtStatusToDosError(status));
    return entry_from(*reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data()));
}

// What a handle opened at a listed name holds. On Windows it holds the entry
// itself (FILE_OPEN_REPARSE_POINT), and the two agree unless the name was
// swapped in between. Wine 8 opens what a host's link leads to even so,
// which is no reparse point: that handle is not the entry, and whatever it
// would do there would be done to the link's target, so it is refused.
std::expected<FILE_ATTRIBUTE_TAG_INFO, DWORD> held_as_listed(HANDLE held, const Entry& listed) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!calls().get_information(held, FileAttributeTagInfo, &info, sizeof info)) return last_code();
    if (listed.kind() == NodeKind::Link && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return std::unexpected(DWORD{ERROR_CANT_ACCESS_FILE});
    return info;
}

NodeKind kind_held(const FILE_ATTRIBUTE_TAG_INFO& info) {
    return windows::kind_of(info.FileAttributes, info.ReparseTag);
}

// FileDispositionInfoEx and its flags, which MinGW-w64 names only for newer
// Windows than the build targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What a file system or a Windows that does not know a disposition's class
// or flags answers.
bool unknown_disposition(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

// Deletes the held file or empty folder; the name goes as the handle closes.
// With POSIX semantics it goes then even while another program still has the
// file open (the folder above can be removed right after), and the read-only
// mark is no obstacle. Windows 10 before 1809 knows POSIX semantics without
// that flag, and older Windows, FAT and Wine 8 (ERROR_INVALID_PARAMETER) know
// only the plain disposition: the mark is taken off through the handle then.
std::expected<void, DWORD> delete_held(HANDLE held, DWORD attributes) {
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    if (calls().set_information(held, kFileDispositionInfoEx, &flags, sizeof flags)) return {};
    DWORD code = ::GetLastError();
    if (!unknown_disposition(code)) return std::unexpected(code);
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        FILE_BASIC_INFO basic{};
        const DWORD kept = attributes & kSettableAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        basic.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
        if (!calls().set_information(held, FileBasicInfo, &basic, sizeof basic)) return last_code();
    }
    flags = kDispositionDelete | kDispositionPosixSemantics;
    if (calls().set_information(held, kFileDispositionInfoEx, &flags, sizeof flags)) return {};
    code = ::GetLastError();
    if (!unknown_disposition(code)) return std::unexpected(code);
    FILE_DISPOSITION_INFO plain{TRUE};
    if (!calls().set_information(held, FileDispositionInfo, &plain, sizeof plain)) return last_code();
    return {};
}

// Opens what the held folder's listing names to delete it. The read-only
// mark may have to be taken off through the handle.
std::expected<Handle, DWORD> open_to_delete(HANDLE folder, const Entry& entry, ULONG share, ULONG options) {
    ACCESS_MASK access = DELETE;
    if ((entry.attributes & FILE_ATTRIBUTE_READONLY) != 0) access |= FILE_WRITE_ATTRIBUTES;
    return open_below(folder, entry.name, {access, share, options});
}

// Removes what the held folder's listing names: a folder emptied through its
// own handle first, a link itself, never entered.
std::expected<void, DWORD> remove_entry(HANDLE folder, const Entry& entry) {
    // A folder is held without delete sharing while it is emptied: nobody
    // moves it away meanwhile.
    const bool as_folder = entry.kind() == NodeKind::Directory;
    auto held = open_to_delete(folder, entry, as_folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : kShareAll, 0);
    if (!held) {
        if (is_missing(held.error())) return {};
        return std::unexpected(held.error());
    }
    auto info = held_as_listed(held->get(), entry);
    if (!info) return std::unexpected(info.error());
    if (kind_held(*info) == NodeKind::Directory) {
        auto entries = list_entries(held->get());
        if (!entries) return std::unexpected(entries.error());
        for (const auto& inner : *entries)
            if (auto removed = remove_entry(held->get(), inner); !removed) return removed;
    }
    return delete_held(held->get(), info->FileAttributes);
}

// Gives the held file a new name (FileRenameInformation) or a second one
// (FileLinkInformation), both named relative to the folder that is to hold
// it; the two records are laid out alike. (SetFileInformationByHandle's
// FILE_RENAME_INFO is the first; Wine 8 answers ERROR_INVALID_PARAMETER to it.)
std::expected<void, DWORD> give_name(HANDLE held, FILE_INFORMATION_CLASS kind, bool replace, const Parent& to) {
    const std::size_t name_bytes = to.name.size() * sizeof(wchar_t);
    std::vector<LONGLONG> buffer((sizeof(FILE_LINK_INFORMATION) + name_bytes) / sizeof(LONGLONG) + 1);
    auto* record = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
    record->ReplaceIfExists = replace ? TRUE : FALSE;
    record->RootDirectory = to.folder;
    record->FileNameLength = static_cast<ULONG>(name_bytes);
    std::copy(to.name.begin(), to.name.end(), record->FileName);
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        calls().nt_set_information(held, &io, record, static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)), kind);
    if (!NT_SUCCESS(status)) return std::unexpected(::RtlNtStatusToDosError(status));
    return {};
}

// A folder the held one's listing shows, held as Folder::open holds one:
// without delete sharing, and never a link.
std::expected<Handle, DWORD> hold_listed_folder(HANDLE parent, const Entry& entry) {
    if (entry.kind() == NodeKind::Link) return std::unexpected(DWORD{ERROR_CANT_ACCESS_FILE});
    auto held =
        open_below(parent, entry.name, {FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE});
    if (!held) return std::unexpected(held.error());
    auto info = held_as_listed(held->get(), entry);
    if (!info) return std::unexpected(info.error());
    if (kind_held(*info) == NodeKind::Link) return std::unexpected(DWORD{ERROR_CANT_ACCESS_FILE});
    if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(DWORD{ERROR_DIRECTORY});
    return held;
}

// The same for a folder known by its name, looked up in the listing first.
std::expected<Handle, DWORD> hold_folder(HANDLE parent, std::wstring_view name) {
    auto entry = find_entry(parent, name);
    if (!entry) return std::unexpected(entry.error());
    return hold_listed_folder(parent, *entry);
}

// Puts a folder's own entries on the disk: FlushFileBuffers takes a folder's
// handle opened for writing. Where that cannot be (a folder the user may not
// write to, such as one the player chose among the programs; one another
// program holds against writing; a file system that flushes no folder), the
// entries reach the disk when the system's lazy writer writes them: a
// folder that cannot be flushed is no reason to fail a step whose files are
// all on the disk.
std::expected<void, DWORD> flush_folder(HANDLE held) {
    auto folder = open_below(held, L"", {GENERIC_WRITE, kShareAll, FILE_DIRECTORY_FILE});
    if (!folder) {
        DWORD code = folder.error();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) return {};
        return std::unexpected(code);
    }
    if (::FlushFileBuffers(folder->get())) return {};
    DWORD code = ::GetLastError();
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_ACCESS_DENIED) return {};
    return std::unexpected(code);
}

}  // namespace

NodeKind windows::kind_of(DWORD attributes, DWORD reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A name surrogate stands for another named entity: a symbolic link,
        // a junction, a mounted folder. Tags 0 to 2 are reserved and never
        // set; Wine shows the host's symbolic links with tag 0.
        constexpr DWORD kLastReservedTag = 2;
        if (IsReparseTagNameSurrogate(reparse_tag) || reparse_tag <= kLastReservedTag) return NodeKind::Link;
        // A local socket holds no bytes, as on Linux.
        if (reparse_tag == IO_REPARSE_TAG_AF_UNIX) return NodeKind::Other;
        // Any other kind (OneDrive's cloud files, compressed and deduplicated
        // files, app execution aliases) is the file or folder itself, which
        // the filter owning the tag serves to every program.
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NodeKind::Directory;
    return NodeKind::File;
}

std::expected<NodeKind, std::string> node_kind(const std::filesystem::path& path) { return kind_at(native(path)); }

std::expected<bool, std::string> exists_following_links(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(native(path), FILE_FLAG_BACKUP_SEMANTICS);
    if (handle.valid()) return true;
    DWORD code = ::GetLastError();
    if (is_missing(code) || code == ERROR_CANT_RESOLVE_FILENAME) return false;
    return failure(code);
}

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(native(path), FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return last_failure();
    auto resolved = current_path(handle.get());
    if (!resolved) return std::unexpected(resolved.error());
    // The long form's prefix is no part of the name a player knows.
    return std::filesystem::path(windows::ordinary_form(std::move(*resolved)));
}

// The long form is put together without the system's GetFullPathNameW, so
// that nothing stops at MAX_PATH; a path already in the long form keeps its
// names as they are.
std::expected<std::filesystem::path, std::string> absolute(const std::filesystem::path& path) {
    if (path.empty()) return failure(ERROR_BAD_PATHNAME);
    return std::filesystem::path(windows::ordinary_form(native(path)));
}

// Compares text only and never touches the disk: "C:/Games" equals "c:\games", but a link and its
// target differ, and so do "C:\Games" and "C:\Games\".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Either separator names the same folder; letter case is folded as the
    // file system folds it.
    const std::wstring left = std::filesystem::path(a).make_preferred().native();
    const std::wstring right = std::filesystem::path(b).make_preferred().native();
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::expected<void, std::string> make_directory(const std::filesystem::path& path) {
    if (!calls().create_directory(native(path).c_str(), nullptr)) return last_failure();
    return {};
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
    auto walk = windows::path_walk(native(path));
    if (!walk) return failure(ERROR_BAD_PATHNAME);
    // From the root down; folders there, or links to folders, are passed.
    std::wstring current = walk->root;
    for (const auto& name : walk->names) {
        if (current.back() != L'\\') current.push_back(L'\\');
        current += name;
        if (calls().create_directory(current.c_str(), nullptr)) continue;
        DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) return failure(code);
        Handle there = open_to_inspect(current, FILE_FLAG_BACKUP_SEMANTICS);
        if (!there.valid()) return failure(code);
        auto info = held_attributes(there.get());
        if (!info) return std::unexpected(info.error());
        if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ERROR_ALREADY_EXISTS);
    }
    return {};
}

std::expected<bool, std::string> is_directory(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(native(path), FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) {
        DWORD code = ::GetLastError();
        if (is_missing(code) || code == ERROR_CANT_RESOLVE_FILENAME) return false;
        return failure(code);
    }
    auto info = held_attributes(handle.get());
    if (!info) return std::unexpected(info.error());
    return (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(native(path), FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return last_failure();
    FILE_STANDARD_INFO info{};
    if (!calls().get_information(handle.get(), FileStandardInfo, &info, sizeof info)) return last_failure();
    if (info.Directory) return failure(ERROR_ACCESS_DENIED);
    return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

std::expected<void, std::string> remove(const std::filesystem::path& path) {
    const std::wstring at = native(path);
    DWORD attributes = calls().get_attributes(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (is_missing(code)) return {};
        return failure(code);
    }
    return as_text(remove_path(at, kind_by_path(at, attributes), attributes));
}

std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!calls().move_file(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_failure();
    return {};
}

std::expected<int, std::string> open_descriptor_for_reading(const std::filesystem::path& path) {
    // Binary mode keeps CR LF pairs and a Ctrl-Z byte as they are, and _O_NOINHERIT keeps the
    // descriptor from child processes. The caller owns the result and gives it back through
    // close_descriptor().
    int descriptor = ::_wopen(native(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) return std::unexpected(path_text(path) + ": cannot be opened for reading");
    return descriptor;
}

void close_descriptor(int descriptor) { ::_close(descriptor); }

std::expected<File, std::string> File::open_for_writing(const std::filesystem::path& path) {
    Handle handle(calls().create_file(native(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return last_failure();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return last_failure();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return failure(ERROR_CANT_ACCESS_FILE);
    return File(as_integer(handle.release()));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-assignment would close the handle and then keep its dead value.
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

// The lock covers the first byte, whatever the file holds; it goes with the handle.
std::expected<void, std::string> File::lock_exclusive() {
    OVERLAPPED at{};
    // Waits until the lock is granted. The zeroed structure means offset 0, and the length is one
    // byte; Windows allows a lock past the end, so an empty file can be locked too.
    if (!::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return last_failure();
    return {};
}

std::expected<bool, std::string> File::try_lock_exclusive() {
    OVERLAPPED at{};
    if (::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    // Only a lock held elsewhere answers false; anything else that goes wrong is an error.
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
    return last_failure();
}

std::expected<void, std::string> File::lock_shared() {
    OVERLAPPED at{};
    if (!::LockFileEx(as_handle(handle_), 0, 0, 1, 0, &at)) return last_failure();
    return {};
}

bool File::is_at(const std::filesystem::path& path) const {
    Handle current = open_to_inspect(native(path), FILE_FLAG_OPEN_REPARSE_POINT);
    return current.valid() && same_file(as_handle(handle_), current.get());
}

std::expected<void, std::string> File::truncate() {
    LARGE_INTEGER start{};
    // SetEndOfFile cuts at the file position, so the position goes to 0 first; the next
    // write_all() then starts at the beginning.
    if (!::SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(as_handle(handle_)))
        return last_failure();
    return {};
}

std::expected<std::uint64_t, std::string> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) return last_failure();
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::size_t, std::string> File::read(char* buffer, std::size_t size) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(as_handle(handle_), buffer, piece, &got, nullptr)) return last_failure();
    return got;
}

std::expected<void, std::string> File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three writes. A failure part way leaves the earlier pieces in the file.
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), piece, &written, nullptr)) return last_failure();
        // A write that succeeds without taking a byte would otherwise keep this loop going for
        // ever.
        if (written == 0) return failure(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> File::sync() {
    if (!::FlushFileBuffers(as_handle(handle_))) return last_failure();
    return {};
}

// Windows has no call that starts writeback of a range without waiting for
// it; the cache manager's lazy writer does that work on its own.
void File::start_writeback(std::uint64_t, std::uint64_t) noexcept {}

std::expected<void, std::string> File::close() {
    // The member is cleared before closing, so the destructor will not close the handle a second
    // time even if this call reports a failure.
    HANDLE handle = as_handle(std::exchange(handle_, -1));
    if (!::CloseHandle(handle)) return last_failure();
    return {};
}

// Flushing the volume would need administrator rights, and flushing files
// by opening them would meet other programs' running or locked ones, so
// each file this run wrote is flushed through its own handle.
std::expected<void, std::string> File::close_written() {
    if (!::FlushFileBuffers(as_handle(handle_))) {
        auto failed = last_failure();
        (void)close();
        return failed;
    }
    return close();
}

// Refuses a link only as the last part of the path; links further up are followed, unlike in
// open_without_links.
std::expected<Folder, std::string> Folder::open(const std::filesystem::path& path) {
    auto handle = open_directory(native(path));
    if (!handle) return std::unexpected(handle.error());
    return Folder(as_integer(handle->release()));
}

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder::~Folder() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

std::expected<Folder, std::string> Folder::open_without_links(const std::filesystem::path& path) {
    // The walk starts at the root of the drive or of the share: a share's
    // server alone ("\\server\") is no folder, and its root is the
    // system's as a drive's is (Wine, too, serves a share through a host link).
    auto walk = windows::path_walk(native(path));
    if (!walk) return failure(ERROR_BAD_PATHNAME);
    auto held = open_directory(walk->root, DriveRoot::Yes);
    if (!held) return std::unexpected(held.error());
    // Each folder on the way is opened from the one before it without
    // following a reparse point, so one anywhere on the way is refused.
    for (const auto& name : walk->names) {
        auto next = hold_folder(held->get(), name);
        if (!next) return failure(next.error());
        held = std::move(*next);
    }
    return Folder(as_integer(held->release()));
}

std::expected<Folder, std::string> Folder::open_folder(const std::string& name) const {
    auto parent = parent_of(as_handle(handle_), name);
    if (!parent) return failure(parent.error());
    auto held = hold_folder(parent->folder, parent->name);
    if (!held) return failure(held.error());
    return Folder(as_integer(held->release()));
}

std::expected<std::vector<std::string>, std::string> Folder::names() const {
    auto entries = list_entries(as_handle(handle_));
    if (!entries) return failure(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const auto& entry : *entries) names.push_back(windows::narrow(entry.name));
    return names;
}

std::expected<void, std::string> Folder::remove_file(const std::string& name, WhenHeld held) const {
    return as_text(patiently(held, [&]() -> std::expected<void, DWORD> {
        auto parent = parent_of(as_handle(handle_), name);
        if (!parent) return std::unexpected(parent.error());
        auto entry = find_entry(parent->folder, parent->name);
        if (!entry) return std::unexpected(entry.error());
        auto file = open_to_delete(parent->folder, *entry, kShareAll, FILE_NON_DIRECTORY_FILE);
        if (!file) return std::unexpected(file.error());
        auto info = held_as_listed(file->get(), *entry);
        if (!info) return std::unexpected(info.error());
        return delete_held(file->get(), info->FileAttributes);
    }));
}

std::expected<void, std::string> Folder::remove_empty_folder(const std::string& name) const {
    auto parent = parent_of(as_handle(handle_), name);
    if (!parent) return failure(parent.error());
    auto entry = find_entry(parent->folder, parent->name);
    if (!entry) return failure(entry.error());
    auto folder = open_to_delete(parent->folder, *entry, kShareAll, FILE_DIRECTORY_FILE);
    if (!folder) return failure(folder.error());
    auto info = held_as_listed(folder->get(), *entry);
    if (!info) return failure(info.error());
    return as_text(delete_held(folder->get(), info->FileAttributes));
}

std::expected<void, std::string> Folder::remove_tree(const std::string& name, WhenHeld held) const {
    // Tried again whole: what went in an earlier attempt is simply gone.
    return as_text(patiently(held, [&]() -> std::expected<void, DWORD> {
        auto parent = parent_of(as_handle(handle_), name);
        if (!parent) {
            if (is_missing_below(parent.error())) return {};
            return std::unexpected(parent.error());
        }
        auto entry = find_entry(parent->folder, parent->name);
        if (!entry) {
            if (is_missing(entry.error())) return {};
            return std::unexpected(entry.error());
        }
        return remove_entry(parent->folder, *entry);
    }));
}

std::expected<bool, std::string> Folder::move(const std::string& from, const std::string& to, MoveMode mode,
                                              WhenHeld held) const {
    // Windows cannot swap two names in one step; a move never replaces a
    // folder, and replaces a file only when asked.
    if (mode == MoveMode::Exchange) return false;
    auto moved = patiently(held, [&]() -> std::expected<void, DWORD> {
        auto source_parent = parent_of(as_handle(handle_), from);
        if (!source_parent) return std::unexpected(source_parent.error());
        auto destination = parent_of(as_handle(handle_), to);
        if (!destination) return std::unexpected(destination.error());
        auto entry = find_entry(source_parent->folder, source_parent->name);
        if (!entry) return std::unexpected(entry.error());
        auto source = open_below(source_parent->folder, source_parent->name, {DELETE});
        if (!source) return std::unexpected(source.error());
        if (auto info = held_as_listed(source->get(), *entry); !info) return std::unexpected(info.error());
        return give_name(source->get(), FileRenameInformation, mode == MoveMode::Replace, *destination);
    });
    if (!moved) return failure(moved.error());
    return true;
}

std::expected<NodeKind, std::string> Folder::node_kind(const std::string& relative) const {
    auto parent = parent_of(as_handle(handle_), relative);
    if (!parent) {
        if (is_missing_below(parent.error())) return NodeKind::Missing;
        return failure(parent.error());
    }
    auto entry = find_entry(parent->folder, parent->name);
    if (!entry) {
        if (is_missing(entry.error())) return NodeKind::Missing;
        return failure(entry.error());
    }
    return entry->kind();
}

std::expected<void, std::string> Folder::make_directory(const std::string& relative) const {
    auto parent = parent_of(as_handle(handle_), relative);
    if (!parent) return failure(parent.error());
    auto made =
        open_below(parent->folder, parent->name, {FILE_LIST_DIRECTORY, kShareAll, FILE_DIRECTORY_FILE, FILE_CREATE});
    if (made) return {};
    if (made.error() != ERROR_ALREADY_EXISTS) return failure(made.error());
    auto entry = find_entry(parent->folder, parent->name);
    if (!entry) return failure(entry.error());
    if (entry->kind() != NodeKind::Directory) return failure(ERROR_ALREADY_EXISTS);
    return {};
}

std::expected<File, std::string> Folder::create_file(const std::string& relative, bool) const {
    auto parent = parent_of(as_handle(handle_), relative);
    if (!parent) return failure(parent.error());
    auto file = open_below(parent->folder, parent->name,
                           {GENERIC_WRITE, FILE_SHARE_READ, FILE_NON_DIRECTORY_FILE, FILE_CREATE});
    if (!file) {
        // As CreateFileW says it for a new file.
        if (file.error() == ERROR_ALREADY_EXISTS) return failure(ERROR_FILE_EXISTS);
        return failure(file.error());
    }
    return File(as_integer(file->release()));
}

std::expected<File, std::string> Folder::open_for_reading(const std::string& relative) const {
    auto parent = parent_of(as_handle(handle_), relative);
    if (!parent) return failure(parent.error());
    // The listing's word counts too, for Wine's sake (see held_as_listed).
    auto entry = find_entry(parent->folder, parent->name);
    if (!entry) return failure(entry.error());
    if (entry->kind() == NodeKind::Link) return failure(ERROR_CANT_ACCESS_FILE);
    Opening reading{GENERIC_READ, kShareAll, FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY};
    auto handle = open_below(parent->folder, parent->name, reading);
    if (!handle) return failure(handle.error());
    auto info = held_as_listed(handle->get(), *entry);
    if (!info) return failure(info.error());
    if (kind_held(*info) != NodeKind::File) return failure(ERROR_CANT_ACCESS_FILE);
    if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Opened at the point itself, a file is what the disk holds without
        // the filter that owns the tag (no decompression, no fetching of a
        // placeholder): it is opened again as every program opens it, and
        // read only if that is still this very file.
        reading.follow = Follow::Yes;
        auto served = open_below(parent->folder, parent->name, reading);
        if (!served) return failure(served.error());
        if (!same_file(handle->get(), served->get())) return failure(ERROR_CANT_ACCESS_FILE);
        handle = std::move(served);
    }
    return File(as_integer(handle->release()));
}

// Windows runs what its name says it is; there are no mode bits to set.
std::expected<void, std::string> Folder::make_executable(const std::string&) const { return {}; }

std::expected<bool, std::string> Folder::is_executable(const std::string&) const { return false; }

std::expected<bool, std::string> Folder::link_file(const std::string& name, const Folder& to,
                                                   const std::string& to_name) const {
    auto source_parent = parent_of(as_handle(handle_), name);
    if (!source_parent) return failure(source_parent.error());
    auto destination = parent_of(as_handle(to.handle_), to_name);
    if (!destination) return failure(destination.error());
    // A hard link is made to what a symbolic link leads to, not to the link
    // itself, so a link is refused rather than followed.
    auto entry = find_entry(source_parent->folder, source_parent->name);
    if (!entry) return failure(entry.error());
    if (entry->kind() != NodeKind::File) return failure(ERROR_CANT_ACCESS_FILE);
    auto source = open_below(source_parent->folder, source_parent->name,
                             {FILE_WRITE_ATTRIBUTES, kShareAll, FILE_NON_DIRECTORY_FILE});
    DWORD code = ERROR_SUCCESS;
    if (source) {
        auto info = held_as_listed(source->get(), *entry);
        if (!info) return failure(info.error());
        if (kind_held(*info) != NodeKind::File) return failure(ERROR_CANT_ACCESS_FILE);
        auto linked = give_name(source->get(), FileLinkInformation, false, *destination);
        if (linked) return true;
        code = linked.error();
    } else {
        code = source.error();
    }
    // FAT and exFAT keep one name per file, as do most network shares; a
    // cloud file (OneDrive's, by default) takes no second name either, and
    // says so with ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS, which MinGW-w64's
    // headers do not name.
    constexpr DWORD kCloudFileIncompatibleHardlinks = 396;
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_TOO_MANY_LINKS ||
        code == ERROR_NOT_SAME_DEVICE || code == ERROR_ACCESS_DENIED || code == kCloudFileIncompatibleHardlinks)
        return false;
    return failure(code);
}

std::expected<void, std::string> Folder::sync() const { return as_text(flush_folder(as_handle(handle_))); }

// Only folders are opened; the files were flushed when they were written.
std::expected<void, std::string> Folder::sync_tree() const {
    auto own = open_below(as_handle(handle_), L"",
                          {FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE});
    if (!own) return failure(own.error());
    std::vector<Handle> folders;
    folders.push_back(std::move(*own));
    while (!folders.empty()) {
        Handle folder = std::move(folders.back());
        folders.pop_back();
        if (auto flushed = flush_folder(folder.get()); !flushed) return failure(flushed.error());
        auto entries = list_entries(folder.get());
        if (!entries) return failure(entries.error());
        for (const auto& entry : *entries) {
            if (entry.kind() != NodeKind::Directory) continue;
            auto below = hold_listed_folder(folder.get(), entry);
            if (!below) return failure(below.error());
            folders.push_back(std::move(*below));
        }
    }
    return {};
}

}  // namespace morvane::platform
