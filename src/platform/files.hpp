// Files and folders as the installer and the transfer need them: nothing is
// reached through a link that the caller did not ask to follow, and writes
// go through handles held open, so a path swapped meanwhile changes nothing.
// Errors are the operating system's own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform {

// A link is a symbolic link; on Windows a reparse point that stands for
// another name (a symbolic link, a junction, a mounted folder), while a
// OneDrive, compressed or deduplicated file or folder is a file or folder.
enum class NodeKind { Missing, Link, Directory, File, Other };

// What is at the path itself, a link not followed. A path through something
// that is not a folder counts as missing.
std::expected<NodeKind, std::string> node_kind(const std::filesystem::path& path);

// Whether anything is there once links are followed; a dangling link or a
// loop of links is nothing.
std::expected<bool, std::string> exists_following_links(const std::filesystem::path& path);

// The path with every link resolved and no "." or ".." left; it must exist.
std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path);

// The path made absolute from the current folder, links not resolved: on
// Windows as the system reads a path ("." and ".." taken back, either
// separator), at any length.
std::expected<std::filesystem::path, std::string> absolute(const std::filesystem::path& path);

// Whether two canonical paths name one file as the system compares names:
// exactly on Linux, whose names are case-sensitive; on Windows either
// separator and any letter case.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates one folder; an existing one is an error.
std::expected<void, std::string> make_directory(const std::filesystem::path& path);

// Creates the folder and those missing above it; folders there are fine.
std::expected<void, std::string> create_directories(const std::filesystem::path& path);

// Whether a folder is there once links are followed.
std::expected<bool, std::string> is_directory(const std::filesystem::path& path);

// The size of the file there, links followed.
std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path);

// Removes the file or the empty folder there, a link itself rather than
// what it leads to; nothing there is fine.
std::expected<void, std::string> remove(const std::filesystem::path& path);

// Moves a file or folder within one file system.
std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// How a move within one folder treats what is at the destination.
enum class MoveMode {
    Replace,    // a file there goes (on Linux an empty folder too)
    NoReplace,  // anything there fails the move
    Exchange,   // the two swap places in one step; both must exist
};

// What a move or a removal does when another program holds a file in its
// way. Windows refuses both while a file in the folder is open without
// delete sharing or the folder is a process's working folder; its virus
// scanner and search indexer hold freshly written files for a moment.
// RetryBriefly tries again for about two seconds (brief_retry.hpp), for
// the launcher's own folders only; Linux lets nothing hold a name, so there
// it changes nothing.
enum class WhenHeld { Fail, RetryBriefly };

// A descriptor of the C runtime for reading, for libraries that take one.
// The caller owns it; close_descriptor gives it back.
std::expected<int, std::string> open_descriptor_for_reading(const std::filesystem::path& path);
void close_descriptor(int descriptor);

// An open file of our own, closed when it goes.
class File {
public:
    // Creates the file or opens the one there for writing; a link at the
    // path is refused.
    static std::expected<File, std::string> open_for_writing(const std::filesystem::path& path);

    // A file that is not open, to be assigned one later.
    static File closed() { return File(-1); }

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool is_open() const { return handle_ >= 0; }
    // Waits until this process holds the file's exclusive lock, which lasts
    // until the file is closed. Other processes that lock it wait meanwhile.
    std::expected<void, std::string> lock_exclusive();
    // The same without waiting: false while another holder has it.
    std::expected<bool, std::string> try_lock_exclusive();
    // Waits until this process holds the file's lock together with any other
    // shared holders, while no exclusive holder has it.
    std::expected<void, std::string> lock_shared();
    // Whether the path still names this very file, not one put there since.
    bool is_at(const std::filesystem::path& path) const;
    std::expected<void, std::string> truncate();
    std::expected<std::uint64_t, std::string> size() const;
    // Up to `size` bytes from the current position; 0 at the end.
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);
    std::expected<void, std::string> write_all(std::string_view bytes);
    // Flushes the contents to the disk.
    std::expected<void, std::string> sync();
    // Starts writing a written range to the disk without waiting, so that a
    // later sync has little left to do. Only a hint: sync reports errors.
    void start_writeback(std::uint64_t offset, std::uint64_t length) noexcept;
    // Closing can report a late write error, so it is a step of its own.
    std::expected<void, std::string> close();
    // Closes a file this run has written, so that its contents are on the
    // disk once a Folder::sync or sync_tree of a folder above it has
    // returned. Linux's sync flushes the whole file system at once, so here
    // the file is only closed; Windows has no such call that a program
    // without administrator rights may make, so there the file is flushed
    // through its own handle first.
    std::expected<void, std::string> close_written();

private:
    friend class Folder;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    // A descriptor on Linux, a HANDLE on Windows; -1 when closed.
    std::intptr_t handle_ = -1;
};

// A folder held open: everything below it is reached from the handle, one
// name at a time and never through a link, wherever the folder is moved.
class Folder {
public:
    static std::expected<Folder, std::string> open(const std::filesystem::path& path);
    // Opens an absolute path one name at a time from the root, refusing a
    // link anywhere on the way.
    static std::expected<Folder, std::string> open_without_links(const std::filesystem::path& path);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&&) = delete;
    ~Folder();

    // What is at a relative path below the folder, a link not followed.
    std::expected<NodeKind, std::string> node_kind(const std::string& relative) const;
    // Creates a folder; one already there is fine, anything else is not.
    std::expected<void, std::string> make_directory(const std::string& relative) const;
    // Creates a new file, executable or not; an existing one is an error.
    std::expected<File, std::string> create_file(const std::string& relative, bool executable) const;
    std::expected<void, std::string> make_executable(const std::string& relative) const;
    // Whether the file there carries the executable mark; Windows has none.
    std::expected<bool, std::string> is_executable(const std::string& relative) const;
    // Gives the file at `name` a second name in another folder of the same
    // file system: the same bytes, nothing copied. A link there is linked
    // itself, never what it leads to. Answers false, having made nothing,
    // where the file system keeps no second names.
    std::expected<bool, std::string> link_file(const std::string& name, const Folder& to,
                                               const std::string& to_name) const;
    // Opens a regular file for reading; a link, a folder or a device there
    // is refused.
    std::expected<File, std::string> open_for_reading(const std::string& relative) const;
    // A folder directly below this one; a link there is refused.
    std::expected<Folder, std::string> open_folder(const std::string& name) const;
    // The names of what is in the folder, "." and ".." left out.
    std::expected<std::vector<std::string>, std::string> names() const;
    std::expected<void, std::string> remove_file(const std::string& name, WhenHeld held = WhenHeld::Fail) const;
    std::expected<void, std::string> remove_empty_folder(const std::string& name) const;
    // Removes whatever is at the name, a folder with all it holds; links are
    // removed, never followed. Nothing there is fine.
    std::expected<void, std::string> remove_tree(const std::string& name, WhenHeld held = WhenHeld::Fail) const;
    // Moves one name to another within this folder. Answers false, having
    // moved nothing, when the file system cannot move in that mode (many
    // cannot swap or refuse to replace in one step); a plain move never does.
    std::expected<bool, std::string> move(const std::string& from, const std::string& to, MoveMode mode,
                                          WhenHeld held = WhenHeld::Fail) const;
    // Puts on the disk what this run wrote in the folder: the files below it
    // that it closed with File::close_written, and the names it made, moved
    // or removed in the folder itself. It opens no file: another program's
    // may be running or locked. On Linux the whole file system is flushed
    // at once (which covers every folder below as well); on Windows the
    // folder's own entries are.
    std::expected<void, std::string> sync() const;
    // The same for the folder and every folder below it, for a folder whose
    // whole tree this run made.
    std::expected<void, std::string> sync_tree() const;

private:
    explicit Folder(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace morvane::platform
