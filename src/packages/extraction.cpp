#include "packages/extraction.hpp"

#include <zip.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/manifest_checks.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Floor, ceiling and factor for expansion_limit. The floor leaves room for small packages of
// highly compressible data: 100 KiB would otherwise be held to about 19.5 MiB.
constexpr std::uint64_t kMinExpansion = 64 * kMiB;
constexpr std::uint64_t kMaxExpansion = 8 * 1024 * kMiB;
constexpr std::uint64_t kExpansionFactor = 200;
constexpr std::size_t kCopyPiece = 65536;

// The file type sits in the top four of a Unix mode's 16 bits. A symbolic link's 0xA000 matches
// neither constant below, which is how read_entry comes to refuse links.
constexpr std::uint32_t kTypeMask = 0xF000;
constexpr std::uint32_t kTypeDirectory = 0x4000;
constexpr std::uint32_t kTypeRegular = 0x8000;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;

PackageError unsafe_entry(std::string text) {
    return PackageError::with(PackageError::Kind::UnsafeZipEntry, std::move(text));
}

PackageError too_large() { return PackageError::with(PackageError::Kind::ZipTooLarge); }

std::expected<void, PackageError> go_on_unless_cancelled(const Cancellation* cancellation) {
    if (cancelled(cancellation)) return std::unexpected(PackageError::with(PackageError::Kind::Cancelled));
    return {};
}

using platform::NodeKind;

std::expected<NodeKind, PackageError> node_kind(const fs::path& path) { return file_step(platform::node_kind(path)); }

// Discarding closes the archive without writing anything back, which suits an archive that is read
// and not changed.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

PackageError archive_error(zip_t* archive) {
    return PackageError::with(PackageError::Kind::Zip, zip_strerror(archive));
}

// Opening the file and reading its central directory fail differently.
std::expected<Archive, PackageError> open_archive(const fs::path& path) {
    MORVANE_TRY(fd, file_step(platform::open_descriptor_for_reading(path)));
    int code = 0;
    zip_t* archive = zip_fdopen(*fd, 0, &code);
    // zip_fdopen takes over the descriptor when it succeeds, so the later discard closes it. On
    // failure the descriptor still belongs to the caller and has to be closed here. The message is
    // copied into text before zip_error_fini frees the storage behind it.
    if (archive == nullptr) {
        platform::close_descriptor(*fd);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(PackageError::with(PackageError::Kind::Zip, std::move(text)));
    }
    return Archive(archive);
}

// One entry as the pre-scan accepted it; extraction uses exactly this.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;      // as shown, and as written below the staging folder
    std::string relative;  // the name without a directory entry's trailing "/"
    bool directory = false;
    bool executable = false;
    std::uint64_t declared_size = 0;
};

// The Unix mode an entry's header implies, if any.
std::optional<std::uint32_t> unix_mode(zip_uint8_t system, zip_uint32_t attributes) {
    // Without a mode, read_entry skips its type check and leaves executable false. Unix headers
    // keep the mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, a regular file with 0755. For
    // DOS the mode is built from the directory bit and carries no permission bits, so such a file
    // is not marked executable.
    if (attributes == 0) return std::nullopt;
    if (system == ZIP_OPSYS_UNIX) return attributes >> 16;
    if (system == ZIP_OPSYS_DOS) {
        if ((attributes & kDosReadOnly) != 0) return std::nullopt;
        return (attributes & kDosDirectory) != 0 ? kTypeDirectory : kTypeRegular;
    }
    return std::nullopt;
}

// Other readers take a name's bytes as they stand, where a control byte is a
// control character; the code-page guess would turn it into a harmless-looking
// glyph. So control bytes are refused before any decoding.
std::expected<void, PackageError> check_raw_name(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return std::unexpected(archive_error(archive));
    // The bytes are taken as unsigned char. Where plain char is signed, a byte from 0x80 up would
    // be negative, fall under the 0x20 test and get every non-ASCII name refused.
    for (unsigned char byte : std::string_view(raw)) {
        if (byte < 0x20 || byte == 0x7F) return std::unexpected(unsafe_entry(utf8_lossy(raw)));
    }
    return {};
}

std::expected<Entry, PackageError> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t& declared_size) {
    MORVANE_TRY_VOID(check_raw_name(archive, index));
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Guessing gives UTF-8 for names flagged as such and for old CP437 names
    // alike, so the name that is checked is the one that lands on disk.
    if (zip_stat_index(archive, index, ZIP_FL_ENC_GUESS, &stat) != 0) return std::unexpected(archive_error(archive));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return std::unexpected(archive_error(archive));

    Entry entry;
    entry.index = index;
    // What libzip guesses to be UTF-8 is checked loosely; the strict form keeps
    // the shown name, the name on disk and the registry's text the same.
    entry.name = utf8_lossy((stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr ? stat.name : "");
    entry.directory = !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
    declared_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;

    auto mode = unix_mode(system, attributes);
    if (mode) {
        std::uint32_t type = *mode & kTypeMask;
        if (type != 0 && type != (entry.directory ? kTypeDirectory : kTypeRegular))
            return std::unexpected(unsafe_entry(entry.name));
        entry.executable = !entry.directory && (*mode & 0111) != 0;
    }

    entry.relative = entry.name;
    if (entry.directory && entry.relative.back() == '/') entry.relative.pop_back();
    if (!safe_relative_path(entry.relative)) return std::unexpected(unsafe_entry(entry.name));
    return entry;
}

// Everything is checked before the first byte is written.
std::expected<std::vector<Entry>, PackageError> prescan(zip_t* archive, zip_uint64_t count, std::uint64_t limit) {
    std::vector<Entry> entries;
    entries.reserve(count);
    std::unordered_set<std::string> seen;
    std::uint64_t declared_total = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        zip_uint64_t declared = 0;
        MORVANE_TRY(entry, read_entry(archive, index, declared));
        // Windows folds case, so two such names would be one file there.
        if (!entry->directory && !seen.insert(lower_case_full(entry->relative)).second)
            return std::unexpected(unsafe_entry("duplicate path " + entry->name));
        declared_total = saturating_add(declared_total, declared);
        if (declared_total > limit) return std::unexpected(too_large());
        entry->declared_size = declared;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The archive's entries, each checked, with no more of them than allowed.
std::expected<std::vector<Entry>, PackageError> checked_entries(zip_t* archive, std::uint64_t limit) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return std::unexpected(archive_error(archive));
    if (static_cast<zip_uint64_t>(count) > kMaxZipEntries)
        return std::unexpected(PackageError::with(PackageError::Kind::TooManyEntries));
    return prescan(archive, static_cast<zip_uint64_t>(count), limit);
}

// Copies an entry's bytes into the file in pieces, hashing them on the way.
// `piece_written` hears each piece's length once it is written, and stops
// the copy with a failure or, answering false, quietly.
template <class PieceWritten>
std::expected<InstalledFile, PackageError> copy_entry(zip_t* archive, const Entry& entry, platform::File& file,
                                                      std::vector<char>& piece, PieceWritten piece_written) {
    EntryReader reader(zip_fopen_index(archive, entry.index, 0));
    if (!reader) return std::unexpected(archive_error(archive));
    Sha256 digest;
    std::uint64_t size = 0;
    while (true) {
        zip_int64_t read = zip_fread(reader.get(), piece.data(), piece.size());
        if (read < 0)
            return std::unexpected(
                PackageError::with(PackageError::Kind::FileOperation, zip_file_strerror(reader.get())));
        if (read == 0) break;
        auto length = static_cast<std::size_t>(read);
        MORVANE_TRY_VOID(file_step(file.write_all(std::string_view(piece.data(), length))));
        digest.update(piece.data(), length);
        size = saturating_add(size, length);
        MORVANE_TRY(go_on, piece_written(length));
        if (!*go_on) break;
    }
    return InstalledFile{entry.relative, digest.finish_hex(), size};
}

// Writes below the staging folder only through its handle, and never
// through a link: the folder is new and only this code puts things in it.
class StagingWriter {
public:
    StagingWriter(zip_t* archive, const platform::Folder& folder, std::uint64_t limit, const Cancellation* cancellation)
        : archive_(archive), folder_(folder), limit_(limit), cancellation_(cancellation), piece_(kCopyPiece) {}

    std::expected<void, PackageError> make_directories(const std::string& relative) {
        for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
            std::string prefix = relative.substr(0, end);
            if (!made_.contains(prefix)) {
                MORVANE_TRY_VOID(file_step(folder_.make_directory(prefix)));
                made_.insert(prefix);
            }
            if (end == std::string::npos) return {};
        }
    }

    std::expected<InstalledFile, PackageError> write_file(const Entry& entry) {
        if (auto slash = entry.relative.rfind('/'); slash != std::string::npos) {
            MORVANE_TRY_VOID(make_directories(entry.relative.substr(0, slash)));
        }
        MORVANE_TRY(file, file_step(folder_.create_file(entry.relative, entry.executable)));
        MORVANE_TRY(copied, copy_entry(archive_, entry, *file, piece_, [&](std::size_t length) {
                        // Declared sizes can lie; only the bytes really written count here.
                        written_ = saturating_add(written_, length);
                        if (written_ > limit_) return std::expected<bool, PackageError>(std::unexpected(too_large()));
                        if (auto go_on = go_on_unless_cancelled(cancellation_); !go_on)
                            return std::expected<bool, PackageError>(std::unexpected(go_on.error()));
                        return std::expected<bool, PackageError>(true);
                    }));
        MORVANE_TRY_VOID(file_step(file->close_written()));
        return std::move(*copied);
    }

private:
    zip_t* archive_;
    const platform::Folder& folder_;
    std::uint64_t limit_;
    const Cancellation* cancellation_;
    // Summed over all files of the archive and not reset between them, so many small files meet
    // the same limit as one large file.
    std::uint64_t written_ = 0;
    std::vector<char> piece_;
    std::unordered_set<std::string> made_;
};

std::expected<std::vector<InstalledFile>, PackageError> extract(zip_t* archive, const std::vector<Entry>& entries,
                                                                const platform::Folder& folder, std::uint64_t limit,
                                                                const Cancellation* cancellation) {
    StagingWriter writer(archive, folder, limit, cancellation);
    std::vector<InstalledFile> files;
    for (const auto& entry : entries) {
        MORVANE_TRY_VOID(go_on_unless_cancelled(cancellation));
        if (entry.directory) {
            MORVANE_TRY_VOID(writer.make_directories(entry.relative));
            continue;
        }
        MORVANE_TRY(file, writer.write_file(entry));
        files.push_back(std::move(*file));
    }
    return files;
}

std::expected<StagedInstallation, PackageError> stage(const fs::path& archive_path, const fs::path& requested_target,
                                                      const std::string& operation_id, std::uint64_t package_size,
                                                      const std::optional<std::string>& executable,
                                                      const BeforeSeal& before_seal, const Cancellation* cancellation) {
    const std::uint64_t limit = expansion_limit(package_size);

    MORVANE_TRY(archive, open_archive(archive_path));
    MORVANE_TRY(entries, checked_entries(archive->get(), limit));
    MORVANE_TRY_VOID(go_on_unless_cancelled(cancellation));

    MORVANE_TRY(absolute, file_step(platform::absolute(requested_target)));
    fs::path target = std::move(*absolute);
    while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    MORVANE_TRY(placement, Placement::prepare(target, operation_id));
    std::uint64_t expansion = 0;
    for (const auto& entry : *entries) expansion = saturating_add(expansion, entry.declared_size);
    MORVANE_TRY_VOID(file_step(platform::check_free_space(target.parent_path(), expansion)));

    auto unpacked = [&]() -> std::expected<StagedInstallation, PackageError> {
        MORVANE_TRY(folder, placement->create_staging());
        MORVANE_TRY(files, extract(archive->get(), *entries, *folder, limit, cancellation));
        std::optional<fs::path> launch_path;
        if (executable) {
            MORVANE_TRY(relative, safe_relative_path(*executable));
            auto kind = folder->node_kind(path_text(*relative));
            if (!kind || *kind != NodeKind::File)
                return std::unexpected(PackageError::with(PackageError::Kind::ExecutableMissing));
            MORVANE_TRY_VOID(file_step(folder->make_executable(path_text(*relative))));
            launch_path = target / *relative;
        }
        if (before_seal) {
            MORVANE_TRY_VOID(before_seal(*placement, *folder));
        }
        MORVANE_TRY_VOID(go_on_unless_cancelled(cancellation));
        MORVANE_TRY_VOID(placement->seal_staging());
        MORVANE_TRY_VOID(go_on_unless_cancelled(cancellation));
        return StagedInstallation{std::move(*placement), std::move(*files), std::move(launch_path)};
    }();
    // Best effort: the failure of the extraction is what gets reported, and
    // a staging folder left behind goes with its operation's recovery.
    if (!unpacked) (void)placement->settle(kStateExtracting);
    return unpacked;
}

}  // namespace

std::uint64_t expansion_limit(std::uint64_t package_size) {
    // Decided before multiplying, which keeps the product below from overflowing. The quotient is
    // 42949672 bytes: a 41 MiB package lies above it and gets the full 8 GiB, one of 1 MiB gets
    // 200 MiB, and one of 100 KiB is raised to 64 MiB.
    if (package_size > kMaxExpansion / kExpansionFactor) return kMaxExpansion;
    return std::clamp(package_size * kExpansionFactor, kMinExpansion, kMaxExpansion);
}

std::expected<fs::path, PackageError> safe_install_path(const fs::path& base, const fs::path& relative) {
    try {
        MORVANE_TRY(root, file_step(platform::canonical(base)));

        // Only plain names: a root, "." or ".." would lead the result out of
        // the base without any intermediate folder to catch it.
        std::vector<fs::path> parts(relative.begin(), relative.end());
        if (parts.empty() || relative.has_root_path()) return std::unexpected(PackageError::unsafe_path(relative));
        for (const auto& part : parts) {
            if (part.empty() || part == "." || part == "..")
                return std::unexpected(PackageError::unsafe_path(relative));
        }

        fs::path current = *root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            current /= parts[i];
            MORVANE_TRY(kind, node_kind(current));
            if (*kind == NodeKind::Missing) {
                MORVANE_TRY_VOID(file_step(platform::make_directory(current)));
                continue;
            }
            if (*kind != NodeKind::Directory) return std::unexpected(PackageError::unsafe_path(current));
            MORVANE_TRY(resolved, file_step(platform::canonical(current)));
            if (!lies_in(*resolved, *root, Containment::FolderItself))
                return std::unexpected(PackageError::unsafe_path(current));
        }

        fs::path target = *root / relative;
        MORVANE_TRY(kind, node_kind(target));
        if (*kind == NodeKind::Link) return std::unexpected(PackageError::unsafe_path(target));
        return target;
    } catch (const std::exception& failure) {
        return std::unexpected(PackageError::with(PackageError::Kind::FileOperation, failure.what()));
    }
}

std::expected<StagedInstallation, PackageError> stage_archive(
    const fs::path& archive, const fs::path& target, const std::string& operation_id, std::uint64_t package_size,
    const std::optional<std::string>& executable, const BeforeSeal& before_seal, const Cancellation* cancellation) {
    // The job as a whole: whatever escapes it is a lost job, not a crash.
    try {
        return stage(archive, target, operation_id, package_size, executable, before_seal, cancellation);
    } catch (const std::exception& failure) {
        return std::unexpected(PackageError::with(PackageError::Kind::InstallationTask, failure.what()));
    } catch (...) {
        return std::unexpected(PackageError::with(PackageError::Kind::InstallationTask, "unknown failure"));
    }
}

struct PackageFiles::State {
    Archive archive;
    std::map<std::string, Entry> files;
    std::vector<char> piece = std::vector<char>(kCopyPiece);
};

PackageFiles::PackageFiles(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageFiles::PackageFiles(PackageFiles&&) noexcept = default;
PackageFiles::~PackageFiles() = default;

std::expected<PackageFiles, PackageError> PackageFiles::open(const fs::path& archive_path) {
    try {
        MORVANE_TRY(archive_size, file_step(platform::file_size(archive_path)));
        MORVANE_TRY(archive, open_archive(archive_path));
        MORVANE_TRY(entries, checked_entries(archive->get(), expansion_limit(*archive_size)));
        auto state = std::make_unique<State>();
        state->archive = std::move(*archive);
        for (auto& entry : *entries) {
            if (!entry.directory) state->files.emplace(entry.relative, std::move(entry));
        }
        return PackageFiles(std::move(state));
    } catch (const std::exception& failure) {
        return std::unexpected(PackageError::with(PackageError::Kind::InstallationTask, failure.what()));
    }
}

std::optional<bool> PackageFiles::executable(const std::string& relative) const {
    auto found = state_->files.find(relative);
    if (found == state_->files.end()) return std::nullopt;
    return found->second.executable;
}

std::expected<InstalledFile, PackageError> PackageFiles::copy(const std::string& relative, platform::File& out,
                                                              std::uint64_t most) {
    auto found = state_->files.find(relative);
    if (found == state_->files.end())
        return std::unexpected(PackageError::file_operation("no " + relative + " in the package"));
    std::uint64_t size = 0;
    return copy_entry(state_->archive.get(), found->second, out, state_->piece, [&](std::size_t length) {
        size = saturating_add(size, length);
        return std::expected<bool, PackageError>(size <= most);
    });
}

}  // namespace morvane
