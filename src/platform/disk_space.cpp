#include "platform/disk_space.hpp"

namespace morvane::platform {

std::expected<void, std::string> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
    auto available = available_space(folder);
    if (!available) return std::unexpected(available.error());
    if (*available >= needed) return {};
    return std::unexpected("not enough free space: need " + std::to_string(needed) + " bytes, " +
                           std::to_string(*available) + " available");
}

}  // namespace morvane::platform
