#include "commands/product_events.hpp"

#include <algorithm>
#include <cstdint>

namespace morvane {

Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total) {
    std::uint64_t percent = 100;
    if (total != 0) {
        std::uint64_t scaled = downloaded > UINT64_MAX / 100 ? UINT64_MAX : downloaded * 100;
        percent = std::min<std::uint64_t>(scaled / total, 100);
    }
    Json payload = Json::object();
    payload["productId"] = product_id;
    payload["downloadedBytes"] = downloaded;
    payload["totalBytes"] = total;
    payload["percent"] = percent;
    return payload;
}

std::expected<void, std::string> ProductEvents::transferred(std::uint64_t done, std::uint64_t total) {
    return sink_.emit("download-progress", download_progress(product_id_, done, total));
}

std::expected<void, std::string> ProductEvents::phase(std::string_view phase) {
    Json payload = Json::object();
    payload["productId"] = product_id_;
    payload["phase"] = phase;
    return sink_.emit("installation-progress", payload);
}

}  // namespace morvane
