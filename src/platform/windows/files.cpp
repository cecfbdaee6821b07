#include "platform/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <utility>

#include "core/paths.hpp"
#include "platform/windows/text.hpp"

namespace morvane::platform {
namespace {

using windows::as_handle;
using windows::as_integer;
using windows::error_text;
using windows::Handle;
using windows::last_error_text;
using windows::wide;

std::unexpected<std::string> failure(DWORD code) { return std::unexpected(error_text(code)); }
std::unexpected<std::string> last_failure() { return std::unexpected(last_error_text()); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Reparse points (symbolic links, junctions, mount points) are what links are
// on Linux: never followed, reported as links.
NodeKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NodeKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NodeKind::Directory;
    return NodeKind::File;
}

std::expected<NodeKind, std::string> kind_at(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (is_missing(code)) return NodeKind::Missing;
        return failure(code);
    }
    return kind_of(attributes);
}

std::wstring native(const std::filesystem::path& path) { return path.native(); }

// A handle that only reads what a file or folder is, shared with everyone.
Handle open_to_inspect(const std::filesystem::path& path, DWORD flags) {
    return Handle(::CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                                nullptr));
}

// A read-only file cannot be deleted until it is no longer read-only.
void allow_deletion(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

// A drive's root is the system's own; nobody can make it a link. Wine shows
// the root of its drive Z:, the host's root, as a reparse point, because its
// prefix reaches that drive through a host link; it is taken as a folder.
enum class DriveRoot { No, Yes };

// Folders are opened so that they cannot be renamed or removed while held
// (no delete sharing), and without following a reparse point.
std::expected<Handle, std::string> open_directory(const std::wstring& path, DriveRoot root = DriveRoot::No) {
    const DWORD link = root == DriveRoot::Yes ? 0 : FILE_ATTRIBUTE_REPARSE_POINT;
    // Wine opens a link to a folder as the folder even when asked not to
    // follow it, but names it a reparse point by its path: both are asked.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    if ((attributes & link) != 0) return failure(ERROR_CANT_ACCESS_FILE);
    Handle handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) return last_failure();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return last_failure();
    if ((info.dwFileAttributes & link) != 0) return failure(ERROR_CANT_ACCESS_FILE);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failure(ERROR_DIRECTORY);
    return handle;
}

// Where a held folder is now, in the long form that takes any name as it is.
std::expected<std::wstring, std::string> current_path(HANDLE folder) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        DWORD length = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return last_failure();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

// A name below a held folder: "/" and "\" both separate.
std::expected<std::wstring, std::string> below(HANDLE folder, const std::string& relative) {
    auto base = current_path(folder);
    if (!base) return base;
    std::wstring name = wide(relative);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    return *base + L"\\" + name;
}

// Calls `visit` with every entry of the folder but "." and "..", until one
// answers a failure.
template <class Visit>
std::expected<void, std::string> for_each_entry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return last_failure();
    std::expected<void, std::string> result;
    do {
        std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") result = visit(found);
    } while (result && ::FindNextFileW(search, &found));
    DWORD code = result ? ::GetLastError() : ERROR_NO_MORE_FILES;
    ::FindClose(search);
    if (!result) return result;
    if (code != ERROR_NO_MORE_FILES) return failure(code);
    return {};
}

std::expected<void, std::string> remove_path(const std::wstring& path, NodeKind kind, DWORD attributes) {
    allow_deletion(path, attributes);
    bool folder_like =
        kind == NodeKind::Directory || (kind == NodeKind::Link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    BOOL removed = folder_like ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed && !is_missing(::GetLastError())) return last_failure();
    return {};
}

std::expected<void, std::string> remove_tree_at(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (is_missing(code)) return {};
        return failure(code);
    }
    NodeKind kind = kind_of(attributes);
    if (kind == NodeKind::Directory) {
        auto emptied = for_each_entry(
            path, [&](const WIN32_FIND_DATAW& found) { return remove_tree_at(path + L"\\" + found.cFileName); });
        if (!emptied) return emptied;
    }
    return remove_path(path, kind, attributes);
}

}  // namespace

std::expected<NodeKind, std::string> node_kind(const std::filesystem::path& path) { return kind_at(native(path)); }

std::expected<bool, std::string> exists_following_links(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle.valid()) return true;
    DWORD code = ::GetLastError();
    if (is_missing(code) || code == ERROR_CANT_RESOLVE_FILENAME) return false;
    return failure(code);
}

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
    Handle handle = open_to_inspect(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) return last_failure();
    auto resolved = current_path(handle.get());
    if (!resolved) return std::unexpected(resolved.error());
    // The long form's prefix is no part of the name a player knows.
    std::wstring text = *resolved;
    if (text.starts_with(L"\\\\?\\UNC\\")) {
        text = L"\\\\" + text.substr(8);
    } else if (text.starts_with(L"\\\\?\\")) {
        text = text.substr(4);
    }
    return std::filesystem::path(text);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Either separator names the same folder; letter case is folded as the
    // file system folds it.
    const std::wstring left = std::filesystem::path(a).make_preferred().native();
    const std::wstring right = std::filesystem::path(b).make_preferred().native();
    return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::expected<void, std::string> make_directory(const std::filesystem::path& path) {
    if (!::CreateDirectoryW(native(path).c_str(), nullptr)) return last_failure();
    return {};
}

std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return last_failure();
    return {};
}

std::expected<int, std::string> open_descriptor_for_reading(const std::filesystem::path& path) {
    int descriptor = ::_wopen(native(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) return std::unexpected(path_text(path) + ": cannot be opened for reading");
    return descriptor;
}

void close_descriptor(int descriptor) { ::_close(descriptor); }

std::expected<File, std::string> File::open_for_writing(const std::filesystem::path& path) {
    Handle handle(::CreateFileW(native(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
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
    if (!::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return last_failure();
    return {};
}

std::expected<bool, std::string> File::try_lock_exclusive() {
    OVERLAPPED at{};
    if (::LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return false;
    return last_failure();
}

std::expected<void, std::string> File::lock_shared() {
    OVERLAPPED at{};
    if (!::LockFileEx(as_handle(handle_), 0, 0, 1, 0, &at)) return last_failure();
    return {};
}

bool File::is_at(const std::filesystem::path& path) const {
    Handle current = open_to_inspect(path, FILE_FLAG_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION held{}, found{};
    return current.valid() && ::GetFileInformationByHandle(as_handle(handle_), &held) &&
           ::GetFileInformationByHandle(current.get(), &found) &&
           held.dwVolumeSerialNumber == found.dwVolumeSerialNumber && held.nFileIndexHigh == found.nFileIndexHigh &&
           held.nFileIndexLow == found.nFileIndexLow;
}

std::expected<void, std::string> File::truncate() {
    LARGE_INTEGER start{};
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
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), piece, &written, nullptr)) return last_failure();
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
    HANDLE handle = as_handle(std::exchange(handle_, -1));
    if (!::CloseHandle(handle)) return last_failure();
    return {};
}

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
    if (!path.is_absolute()) return failure(ERROR_BAD_PATHNAME);
    // Each folder on the way is opened without following a reparse point, so
    // one anywhere on the way is refused.
    std::filesystem::path current = path.root_path();
    auto held = open_directory(native(current), DriveRoot::Yes);
    if (!held) return std::unexpected(held.error());
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        current /= part;
        auto next = open_directory(native(current));
        if (!next) return std::unexpected(next.error());
        held = std::move(next);
    }
    return Folder(as_integer(held->release()));
}

std::expected<Folder, std::string> Folder::open_folder(const std::string& name) const {
    auto path = below(as_handle(handle_), name);
    if (!path) return std::unexpected(path.error());
    auto handle = open_directory(*path);
    if (!handle) return std::unexpected(handle.error());
    return Folder(as_integer(handle->release()));
}

std::expected<std::vector<std::string>, std::string> Folder::names() const {
    auto base = current_path(as_handle(handle_));
    if (!base) return std::unexpected(base.error());
    std::vector<std::string> names;
    auto listed = for_each_entry(*base, [&](const WIN32_FIND_DATAW& found) -> std::expected<void, std::string> {
        names.push_back(windows::narrow(found.cFileName));
        return {};
    });
    if (!listed) return std::unexpected(listed.error());
    return names;
}

std::expected<void, std::string> Folder::remove_file(const std::string& name) const {
    auto path = below(as_handle(handle_), name);
    if (!path) return std::unexpected(path.error());
    DWORD attributes = ::GetFileAttributesW(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    allow_deletion(*path, attributes);
    if (!::DeleteFileW(path->c_str())) return last_failure();
    return {};
}

std::expected<void, std::string> Folder::remove_empty_folder(const std::string& name) const {
    auto path = below(as_handle(handle_), name);
    if (!path) return std::unexpected(path.error());
    if (!::RemoveDirectoryW(path->c_str())) return last_failure();
    return {};
}

std::expected<void, std::string> Folder::remove_tree(const std::string& name) const {
    auto path = below(as_handle(handle_), name);
    if (!path) return std::unexpected(path.error());
    return remove_tree_at(*path);
}

std::expected<bool, std::string> Folder::move(const std::string& from, const std::string& to, MoveMode mode) const {
    // Windows cannot swap two names in one step; a move never replaces a
    // folder, and replaces a file only when asked.
    if (mode == MoveMode::Exchange) return false;
    auto source = below(as_handle(handle_), from);
    if (!source) return std::unexpected(source.error());
    auto destination = below(as_handle(handle_), to);
    if (!destination) return std::unexpected(destination.error());
    DWORD flags = mode == MoveMode::Replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!::MoveFileExW(source->c_str(), destination->c_str(), flags)) return last_failure();
    return true;
}

std::expected<NodeKind, std::string> Folder::node_kind(const std::string& relative) const {
    auto path = below(as_handle(handle_), relative);
    if (!path) return std::unexpected(path.error());
    return kind_at(*path);
}

std::expected<void, std::string> Folder::make_directory(const std::string& relative) const {
    auto path = below(as_handle(handle_), relative);
    if (!path) return std::unexpected(path.error());
    if (::CreateDirectoryW(path->c_str(), nullptr)) return {};
    DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return failure(code);
    auto kind = kind_at(*path);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != NodeKind::Directory) return failure(ERROR_ALREADY_EXISTS);
    return {};
}

std::expected<File, std::string> Folder::create_file(const std::string& relative, bool) const {
    auto path = below(as_handle(handle_), relative);
    if (!path) return std::unexpected(path.error());
    Handle handle(::CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) return last_failure();
    return File(as_integer(handle.release()));
}

std::expected<File, std::string> Folder::open_for_reading(const std::string& relative) const {
    auto path = below(as_handle(handle_), relative);
    if (!path) return std::unexpected(path.error());
    Handle handle(::CreateFileW(
        path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) return last_failure();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) return last_failure();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return failure(ERROR_CANT_ACCESS_FILE);
    return File(as_integer(handle.release()));
}

// Windows runs what its name says it is; there are no mode bits to set.
std::expected<void, std::string> Folder::make_executable(const std::string&) const { return {}; }

std::expected<bool, std::string> Folder::is_executable(const std::string&) const { return false; }

std::expected<bool, std::string> Folder::link_file(const std::string& name, const Folder& to,
                                                   const std::string& to_name) const {
    auto source = below(as_handle(handle_), name);
    if (!source) return std::unexpected(source.error());
    auto destination = below(as_handle(to.handle_), to_name);
    if (!destination) return std::unexpected(destination.error());
    // A hard link is made to what a reparse point leads to, not to the point
    // itself, so a link is refused rather than followed.
    DWORD attributes = ::GetFileAttributesW(source->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return failure(ERROR_CANT_ACCESS_FILE);
    if (::CreateHardLinkW(destination->c_str(), source->c_str(), nullptr)) return true;
    DWORD code = ::GetLastError();
    // FAT and exFAT keep one name per file, as do most network shares.
    if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_TOO_MANY_LINKS ||
        code == ERROR_NOT_SAME_DEVICE || code == ERROR_ACCESS_DENIED)
        return false;
    return failure(code);
}

// Windows flushes one file at a time: every file below the folder is opened
// and flushed, then the folder itself.
std::expected<void, std::string> Folder::sync() const {
    auto base = current_path(as_handle(handle_));
    if (!base) return std::unexpected(base.error());
    std::vector<std::wstring> folders{*base};
    while (!folders.empty()) {
        std::wstring folder = std::move(folders.back());
        folders.pop_back();
        auto flushed = for_each_entry(folder, [&](const WIN32_FIND_DATAW& found) -> std::expected<void, std::string> {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
            std::wstring path = folder + L"\\" + found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                folders.push_back(std::move(path));
                return {};
            }
            Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            // A running program, a loaded library (a game's modification)
            // or a file another program keeps from writers opens for no
            // writer, so no handle of ours can flush it; a file in such use
            // is not one this process is writing.
            if (!file.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return {};
            if (!file.valid() || !::FlushFileBuffers(file.get())) return last_failure();
            return {};
        });
        if (!flushed) return flushed;
    }
    return {};
}

}  // namespace morvane::platform
