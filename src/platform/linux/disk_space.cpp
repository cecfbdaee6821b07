#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "core/text.hpp"
#include "platform/disk_space.hpp"

namespace morvane::platform {

std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    while (::statvfs(folder.c_str(), &info) != 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    // Blocks left to unprivileged users: the ones kept for root do not count.
    const std::uint64_t blocks = info.f_bavail;
    const std::uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size)
        return std::numeric_limits<std::uint64_t>::max();
    return blocks * block_size;
}

}  // namespace morvane::platform
