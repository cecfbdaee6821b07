// Package archives: ZIP files built from a folder of files at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::devservice {

struct ArchiveFile {
    std::string name;  // path inside the archive, "/"-separated
    std::filesystem::path source;
    bool executable = false;
};

// Writes a ZIP with Unix attributes (creating system Unix, 0755 or 0644
// files, 0755 folders) and a fixed time stamp, so the same files always give
// the same bytes. The file appears whole or not at all.
std::expected<void, std::string> write_zip(std::vector<ArchiveFile> files, const std::filesystem::path& out);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Streams the file through SHA-256.
std::expected<FileDigest, std::string> digest_file(const std::filesystem::path& file);

}  // namespace morvane::devservice
