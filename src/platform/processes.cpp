#include "platform/processes.hpp"

#include "platform/files.hpp"
#include "platform/path_compare.hpp"

namespace morvane::platform {

std::optional<std::filesystem::path> running_image(std::uint32_t process_id) {
    if (!is_process_alive(process_id)) return std::nullopt;
    auto image = process_executable(process_id);
    if (!image) return std::nullopt;
    return platform::canonical(*image).value_or(*image);
}

std::optional<RunningImage> find_process_running_from(const std::filesystem::path& folder) {
    for (auto process_id : list_process_ids()) {
        auto image = running_image(process_id);
        if (image && lies_within(*image, folder, Containment::BelowOnly)) return RunningImage{process_id, *image};
    }
    return std::nullopt;
}

}  // namespace morvane::platform
