#include "platform/file_use.hpp"

// clang-format off
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include "platform/windows/path_walk.hpp"
#include "platform/windows/text.hpp"

namespace morvane::platform {
namespace {

using windows::Handle;
using windows::narrow;

// A name for the Restart Manager, whose documentation says nothing of the
// long form: the plain path while it fits, the long form only past MAX_PATH.
std::wstring restart_manager_name(const std::filesystem::path& path) {
    std::wstring text = std::filesystem::path(path).make_preferred().native();
    return text.size() < MAX_PATH ? text : windows::long_path(path);
}

class RestartSession {
public:
    RestartSession() {
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        started_ = ::RmStartSession(&handle_, 0, key) == ERROR_SUCCESS;
    }
    RestartSession(const RestartSession&) = delete;
    RestartSession& operator=(const RestartSession&) = delete;
    ~RestartSession() {
        if (started_) ::RmEndSession(handle_);
    }
    bool started() const { return started_; }
    DWORD handle() const { return handle_; }

private:
    DWORD handle_ = 0;
    bool started_ = false;
};

}  // namespace

// Opening for delete access is refused with a sharing violation exactly
// while a handle opened without FILE_SHARE_DELETE is open (CreateFile's
// sharing rules); sharing everything ourselves, the probe keeps nobody else
// out, and it opens the name itself, never what a link there leads to.
std::optional<std::filesystem::path> first_held_open(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        Handle probe(::CreateFileW(windows::long_path(file).c_str(), DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!probe.valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) return file;
    }
    return std::nullopt;
}

// A running program or a loaded library holds no handle that a probe could
// meet: its file is mapped as an image, which only the Restart Manager
// reports. A session that cannot be had answers nothing rather than block
// the player for good; the probe above still stands.
std::optional<std::string> program_using(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return std::nullopt;
    RestartSession session;
    if (!session.started()) return std::nullopt;
    std::vector<std::wstring> names;
    names.reserve(files.size());
    for (const auto& file : files) names.push_back(restart_manager_name(file));
    std::vector<LPCWSTR> pointers;
    pointers.reserve(names.size());
    for (const auto& name : names) pointers.push_back(name.c_str());
    if (::RmRegisterResources(session.handle(), static_cast<UINT>(pointers.size()), pointers.data(), 0, nullptr, 0,
                              nullptr) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<RM_PROCESS_INFO> found(8);
    UINT count = 0;
    // The list can grow between two calls; a few tries are enough.
    for (int attempt = 0; attempt < 4; ++attempt) {
        UINT needed = 0;
        count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        DWORD result = ::RmGetList(session.handle(), &needed, &count, found.data(), &reasons);
        if (result == ERROR_SUCCESS) break;
        if (result != ERROR_MORE_DATA) return std::nullopt;
        found.resize(needed + 8);
        count = 0;
    }
    for (UINT i = 0; i < count && i < found.size(); ++i) {
        if (found[i].Process.dwProcessId == ::GetCurrentProcessId()) continue;
        return narrow(found[i].strAppName) + " (process " + std::to_string(found[i].Process.dwProcessId) + ")";
    }
    return std::nullopt;
}

}  // namespace morvane::platform
