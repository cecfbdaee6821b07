#include "platform/folders.hpp"

#include <shlobj.h>

#include "platform/windows/text.hpp"

namespace morvane::platform {
namespace {

// Data and cache share the user's local application data folder.
std::expected<std::filesystem::path, std::string> local_app_folder() {
    wchar_t* found = nullptr;
    HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &found);
    if (FAILED(result)) {
        ::CoTaskMemFree(found);
        return std::unexpected("no local application data folder for this user: " +
                               windows::error_text(static_cast<DWORD>(result)));
    }
    std::filesystem::path folder(found);
    ::CoTaskMemFree(found);
    return folder / kAppIdentifier;
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() { return local_app_folder(); }

std::expected<std::filesystem::path, std::string> app_cache_dir() { return local_app_folder(); }

}  // namespace morvane::platform
