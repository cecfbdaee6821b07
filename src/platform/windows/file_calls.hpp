// The system's file calls that the Windows files and folders of the platform
// layer make, all through this one table, so that a test can see which calls
// an operation makes (by path or relative to a held handle) and put its own
// in place. The layer never calls them directly.
#pragma once

// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on

namespace morvane::platform::windows {

// NtQueryDirectoryFile, which MinGW-w64's winternl.h does not declare.
using NtQueryDirectoryFileCall = NTSTATUS(NTAPI*)(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                                  PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                                  FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                                  PUNICODE_STRING file_name, BOOLEAN restart_scan);

struct FileCalls {
    // By path.
    decltype(&::CreateFileW) create_file;
    decltype(&::GetFileAttributesW) get_attributes;
    decltype(&::SetFileAttributesW) set_attributes;
    decltype(&::FindFirstFileW) find_first;
    decltype(&::DeleteFileW) delete_file;
    decltype(&::RemoveDirectoryW) remove_directory;
    decltype(&::CreateDirectoryW) create_directory;
    decltype(&::MoveFileExW) move_file;
    decltype(&::CreateHardLinkW) create_hard_link;
    // By handle; GetFinalPathNameByHandleW gives a held file's path, which is
    // only of use to a call by path.
    decltype(&::GetFinalPathNameByHandleW) final_path;
    decltype(&::GetFileInformationByHandleEx) get_information;
    decltype(&::SetFileInformationByHandle) set_information;
    // Relative to a held folder (OBJECT_ATTRIBUTES.RootDirectory), from ntdll.
    decltype(&::NtCreateFile) nt_create_file;
    NtQueryDirectoryFileCall nt_query_directory;
    decltype(&::NtSetInformationFile) nt_set_information;
};

// The table in use; a test may replace entries and put them back.
FileCalls& file_calls();

}  // namespace morvane::platform::windows
