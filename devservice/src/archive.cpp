/*
 * Packs a list of files into a ZIP through libzip and measures the size and SHA-256 of a file.
 * write_zip sorts the entries, has fill queue folders and then files on a libzip handle, closes
 * the handle to write a ".part" file and renames that to the final name. Errors travel up as text
 * that names the failed step.
 */
#include "archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace morvane::devservice {
namespace {

// 2024-01-01 00:00:00 UTC; any fixed moment keeps rebuilt archives identical.
constexpr std::time_t kEntryTime = 1704067200;
constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kExecutableMode = 0100755;
constexpr zip_uint32_t kDirectoryMode = 040755;

// The text from zip_strerror belongs to the handle, so this message must be built before the
// archive is discarded.
std::string zip_failure(zip_t* archive, std::string_view what) {
    return std::string(what) + ": " + zip_strerror(archive);
}

std::expected<void, std::string> set_unix_attributes(zip_t* archive, zip_int64_t index, zip_uint32_t mode) {
    auto entry = static_cast<zip_uint64_t>(index);
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes: 0100644 is 0x81A4
    // and is stored as 0x81A40000.
    if (zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
        return std::unexpected(zip_failure(archive, "setting entry attributes"));
    if (zip_file_set_mtime(archive, entry, kEntryTime, 0) != 0)
        return std::unexpected(zip_failure(archive, "setting entry time"));
    return {};
}

std::expected<void, std::string> fill(zip_t* archive, const std::vector<ArchiveFile>& files) {
    std::set<std::string> folders;
    for (const auto& file : files) {
        // Each slash ends one parent path, so "bin/tools/x" yields "bin" and "bin/tools". The set
        // drops repeats and sorts a parent before its children.
        for (auto slash = file.name.find('/'); slash != std::string::npos; slash = file.name.find('/', slash + 1))
            folders.insert(file.name.substr(0, slash));
    }
    for (const auto& folder : folders) {
        auto index = zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return std::unexpected(zip_failure(archive, "adding folder " + folder));
        if (auto set = set_unix_attributes(archive, index, kDirectoryMode); !set) return set;
    }
    for (const auto& file : files) {
        // Only the path is registered here. libzip reads the content during zip_close, so the
        // source files must stay in place until then. Start 0 and length 0 select the whole file.
        zip_source_t* source = zip_source_file(archive, file.source.c_str(), 0, 0);
        if (source == nullptr) return std::unexpected(zip_failure(archive, "reading " + file.source.string()));
        auto index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds.
            zip_source_free(source);
            return std::unexpected(zip_failure(archive, "adding " + file.name));
        }
        if (auto set = set_unix_attributes(archive, index, file.executable ? kExecutableMode : kFileMode); !set)
            return set;
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            return std::unexpected(zip_failure(archive, "choosing compression for " + file.name));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_zip(std::vector<ArchiveFile> files, const std::filesystem::path& out) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    auto part = out;
    part += ".part";
    std::error_code ignored;
    std::filesystem::remove(part, ignored);

    int error_code = 0;
    zip_t* archive = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        std::string text = "creating " + part.string() + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    if (auto filled = fill(archive, files); !filled) {
        zip_discard(archive);
        return filled;
    }
    // A failed close leaves the handle open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        std::string text = zip_failure(archive, "writing " + part.string());
        zip_discard(archive);
        std::filesystem::remove(part, ignored);
        return std::unexpected(text);
    }
    std::error_code moved;
    // The part file lies beside the target, so the rename stays within one folder and replaces an
    // older archive.
    std::filesystem::rename(part, out, moved);
    if (moved) {
        std::filesystem::remove(part, ignored);
        return std::unexpected("moving the archive into place: " + moved.message());
    }
    return {};
}

std::expected<FileDigest, std::string> digest_file(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in) return std::unexpected("opening " + file.string() + ": " + os_error_text(errno));
    Sha256 hasher;
    FileDigest digest;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0) {
            hasher.update(buffer.data(), got);
            digest.size = saturating_add(digest.size, got);
        }
        // A short read means end of file or an error. A file of 70000 bytes gives 65536 and then
        // 4464, which ends the loop; one of exactly 65536 needs a second read that returns 0.
        if (got < buffer.size()) {
            if (std::ferror(in.get())) return std::unexpected("reading " + file.string());
            break;
        }
    }
    digest.sha256 = hasher.finish_hex();
    return digest;
}

}  // namespace morvane::devservice
