// Links to folders as a player or another program makes them: a symbolic
// link on Linux, a directory symbolic link (a reparse point) on Windows.
#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace morvane::testing {

// False where no link can be made from here: Wine answers the call with
// success and makes nothing, so a test that needs one is skipped there.
inline bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
           ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    std::filesystem::create_directory_symlink(target, link);
    return true;
#endif
}

}  // namespace morvane::testing
