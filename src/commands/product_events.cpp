/*
 * Builds the JSON payloads of the progress events and sends them to the sink, whose error is
 * returned to the caller.
 */
#include "commands/product_events.hpp"

#include <algorithm>
#include <cstdint>

namespace morvane {

Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total) {
    // In 128 bits: a hundred times a size the service declares may not fit in 64.
    __extension__ typedef unsigned __int128 Wide;
    std::uint64_t percent = 100;
    // Integer division rounds down, and the cap covers a transfer that exceeds its declared size:
    // 199 of 200 bytes gives 99, 200 gives 100, and 300 would give 150 but is cut to 100.
    if (total != 0) percent = static_cast<std::uint64_t>(std::min<Wide>(Wide{downloaded} * 100 / total, 100));
    return Json{
        {"productId", product_id}, {"downloadedBytes", downloaded}, {"totalBytes", total}, {"percent", percent}};
}

std::expected<void, std::string> ProductEvents::transferred(std::uint64_t done, std::uint64_t total) {
    return sink_.emit("download-progress", download_progress(product_id_, done, total));
}

std::expected<void, std::string> ProductEvents::phase(std::string_view phase) {
    return sink_.emit("installation-progress", Json{{"productId", product_id_}, {"phase", phase}});
}

}  // namespace morvane
