#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/text.hpp"

namespace morvane::platform {
namespace {

std::unexpected<std::string> os_failure(int error_number) { return std::unexpected(os_error_text(error_number)); }

NodeKind kind_of(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return NodeKind::Link;
    if (S_ISDIR(info.st_mode)) return NodeKind::Directory;
    if (S_ISREG(info.st_mode)) return NodeKind::File;
    return NodeKind::Other;
}

bool is_missing(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

}  // namespace

std::expected<NodeKind, std::string> node_kind(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (is_missing(errno)) return NodeKind::Missing;
        return os_failure(errno);
    }
    return kind_of(info);
}

std::expected<bool, std::string> exists_following_links(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (is_missing(errno) || errno == ELOOP) return false;
        return os_failure(errno);
    }
    return true;
}

std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return os_failure(error.value());
    return resolved;
}

std::expected<std::filesystem::path, std::string> absolute(const std::filesystem::path& path) {
    std::error_code error;
    auto made = std::filesystem::absolute(path, error);
    if (error) return os_failure(error.value());
    return made;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

std::expected<void, std::string> make_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> create_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return os_failure(error.value());
    return {};
}

std::expected<bool, std::string> is_directory(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (is_missing(errno) || errno == ELOOP) return false;
        return os_failure(errno);
    }
    return S_ISDIR(info.st_mode);
}

std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error) return os_failure(error.value());
    return size;
}

std::expected<void, std::string> remove(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return os_failure(error.value());
    return {};
}

std::expected<void, std::string> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
    return {};
}

std::expected<int, std::string> open_descriptor_for_reading(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    return fd;
}

void close_descriptor(int descriptor) { ::close(descriptor); }

std::expected<File, std::string> File::open_for_writing(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return os_failure(errno);
    return File(fd);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) ::close(handle_);
}

std::expected<void, std::string> File::lock_exclusive() {
    while (::flock(handle_, LOCK_EX) != 0) {
        if (errno != EINTR) return os_failure(errno);
    }
    return {};
}

std::expected<bool, std::string> File::try_lock_exclusive() {
    while (::flock(handle_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return os_failure(errno);
    }
    return true;
}

std::expected<void, std::string> File::lock_shared() {
    while (::flock(handle_, LOCK_SH) != 0) {
        if (errno != EINTR) return os_failure(errno);
    }
    return {};
}

bool File::is_at(const std::filesystem::path& path) const {
    struct stat held {
    }, current{};
    return ::fstat(handle_, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_ino == current.st_ino &&
           held.st_dev == current.st_dev;
}

std::expected<void, std::string> File::truncate() {
    if (::ftruncate(handle_, 0) != 0) return os_failure(errno);
    return {};
}

std::expected<std::uint64_t, std::string> File::size() const {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return os_failure(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::size_t, std::string> File::read(char* buffer, std::size_t size) {
    while (true) {
        ssize_t got = ::read(handle_, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return os_failure(errno);
    }
}

std::expected<void, std::string> File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(handle_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (written == 0) return os_failure(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> File::sync() {
    if (::fsync(handle_) != 0) return os_failure(errno);
    return {};
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
    (void)::sync_file_range(handle_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<void, std::string> File::close() {
    int fd = std::exchange(handle_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_failure(errno);
    return {};
}

// The folder's syncfs flushes it with everything else.
std::expected<void, std::string> File::close_written() { return close(); }

std::expected<Folder, std::string> Folder::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder::~Folder() {
    if (handle_ >= 0) ::close(handle_);
}

std::expected<Folder, std::string> Folder::open_without_links(const std::filesystem::path& path) {
    if (!path.is_absolute()) return os_failure(EINVAL);
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    Folder current(fd);
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        auto next = current.open_folder(part.string());
        if (!next) return std::unexpected(next.error());
        std::swap(current.handle_, next->handle_);
    }
    return current;
}

std::expected<Folder, std::string> Folder::open_folder(const std::string& name) const {
    int fd = ::openat(handle_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    return Folder(fd);
}

std::expected<std::vector<std::string>, std::string> Folder::names() const {
    // The listing reads through a copy, so this handle keeps its own position.
    int copy = ::dup(handle_);
    if (copy < 0) return os_failure(errno);
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        int error = errno;
        ::close(copy);
        return os_failure(error);
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    int error = errno;
    ::closedir(listing);
    if (error != 0) return os_failure(error);
    return names;
}

// Nothing on Linux holds a name against a move or a removal.
std::expected<void, std::string> Folder::remove_file(const std::string& name, WhenHeld) const {
    if (::unlinkat(handle_, name.c_str(), 0) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> Folder::remove_empty_folder(const std::string& name) const {
    if (::unlinkat(handle_, name.c_str(), AT_REMOVEDIR) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> Folder::remove_tree(const std::string& name, WhenHeld) const {
    struct stat info {};
    if (::fstatat(handle_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (is_missing(errno)) return {};
        return os_failure(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        auto below = open_folder(name);
        if (!below) return std::unexpected(below.error());
        auto names = below->names();
        if (!names) return std::unexpected(names.error());
        for (const auto& inner : *names) {
            if (auto removed = below->remove_tree(inner); !removed) return removed;
        }
        return remove_empty_folder(name);
    }
    if (::unlinkat(handle_, name.c_str(), 0) != 0 && !is_missing(errno)) return os_failure(errno);
    return {};
}

std::expected<bool, std::string> Folder::move(const std::string& from, const std::string& to, MoveMode mode,
                                              WhenHeld) const {
    unsigned flags = 0;
    if (mode == MoveMode::NoReplace) flags = RENAME_NOREPLACE;
    if (mode == MoveMode::Exchange) flags = RENAME_EXCHANGE;
    if (::renameat2(handle_, from.c_str(), handle_, to.c_str(), flags) == 0) return true;
    int error = errno;
    // FUSE (ntfs-3g), vfat, exfat and NFS refuse the flags themselves.
    if (flags != 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)) return false;
    return os_failure(error);
}

std::expected<NodeKind, std::string> Folder::node_kind(const std::string& relative) const {
    struct stat info {};
    if (::fstatat(handle_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (is_missing(errno)) return NodeKind::Missing;
        return os_failure(errno);
    }
    return kind_of(info);
}

std::expected<void, std::string> Folder::make_directory(const std::string& relative) const {
    if (::mkdirat(handle_, relative.c_str(), 0755) == 0) return {};
    int error = errno;
    if (error != EEXIST) return os_failure(error);
    struct stat info {};
    if (::fstatat(handle_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    if (!S_ISDIR(info.st_mode)) return os_failure(EEXIST);
    return {};
}

std::expected<File, std::string> Folder::create_file(const std::string& relative, bool executable) const {
    File file(::openat(handle_, relative.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.is_open()) return os_failure(errno);
    // Set explicitly: the creation mode would be cut by the umask. Some FUSE
    // file systems (FAT ones among them) keep no modes and say so.
    if (::fchmod(file.handle_, executable ? 0755 : 0644) != 0 && errno != ENOSYS && errno != EOPNOTSUPP)
        return os_failure(errno);
    return file;
}

std::expected<void, std::string> Folder::make_executable(const std::string& relative) const {
    if (::fchmodat(handle_, relative.c_str(), 0755, 0) != 0) return os_failure(errno);
    return {};
}

std::expected<bool, std::string> Folder::is_executable(const std::string& relative) const {
    struct stat info {};
    if (::fstatat(handle_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    return (info.st_mode & S_IXUSR) != 0;
}

std::expected<bool, std::string> Folder::link_file(const std::string& name, const Folder& to,
                                                   const std::string& to_name) const {
    // Without AT_SYMLINK_FOLLOW a link is linked itself.
    if (::linkat(handle_, name.c_str(), to.handle_, to_name.c_str(), 0) == 0) return true;
    int error = errno;
    // vfat and exfat answer EPERM; a file at its most names, EMLINK.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV) return false;
    return os_failure(error);
}

std::expected<File, std::string> Folder::open_for_reading(const std::string& relative) const {
    // Non-blocking, so that a pipe put in a file's place cannot hold the open.
    File file(::openat(handle_, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) return os_failure(errno);
    struct stat info {};
    if (::fstat(static_cast<int>(file.handle_), &info) != 0) return os_failure(errno);
    if (!S_ISREG(info.st_mode)) return os_failure(EINVAL);
    ::posix_fadvise(static_cast<int>(file.handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// One flush of the whole file system: a flush per file costs a disk round
// trip each, which dominates packages of many small files.
std::expected<void, std::string> Folder::sync() const {
    if (::syncfs(handle_) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> Folder::sync_tree() const { return sync(); }

}  // namespace morvane::platform
