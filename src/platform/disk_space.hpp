// Room on a file system, checked before a step starts writing, so that a
// download or an extraction that cannot fit fails before its first byte
// instead of filling the disk part-way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace morvane::platform {

// Bytes this user may still write on the file system that holds the
// existing folder.
std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& folder);

// Fails with "not enough free space: need N bytes, M available" when the
// folder's file system has less than `needed` bytes for this user, or with
// the system's text when it cannot tell.
std::expected<void, std::string> check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

}  // namespace morvane::platform
