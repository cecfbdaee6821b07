#include <windows.h>

#include "platform/disk_space.hpp"
#include "platform/windows/path_walk.hpp"
#include "platform/windows/text.hpp"

namespace morvane::platform {

std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& folder) {
    // What this user may write, with quotas applied, not the volume's total.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(windows::long_path(folder).c_str(), &available, nullptr, nullptr))
        return std::unexpected(windows::last_error_text());
    return available.QuadPart;
}

}  // namespace morvane::platform
