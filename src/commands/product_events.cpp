#include "commands/product_events.hpp"

#include <algorithm>
#include <cstdint>

namespace morvane {

namespace {

// Percent is 100 when there is nothing to do.
Json byte_progress(const std::string& product_id, const char* done_key, std::uint64_t done, std::uint64_t total) {
    // In 128 bits: a hundred times a size the service declares may not fit in 64.
    __extension__ typedef unsigned __int128 Wide;
    std::uint64_t percent = 100;
    if (total != 0) percent = static_cast<std::uint64_t>(std::min<Wide>(Wide{done} * 100 / total, 100));
    return Json{{"productId", product_id}, {done_key, done}, {"totalBytes", total}, {"percent", percent}};
}

}  // namespace

Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total) {
    return byte_progress(product_id, "downloadedBytes", downloaded, total);
}

Json verification_progress(const std::string& product_id, std::uint64_t verified, std::uint64_t total) {
    return byte_progress(product_id, "verifiedBytes", verified, total);
}

std::expected<void, std::string> ProductEvents::transferred(std::uint64_t done, std::uint64_t total) {
    return sink_.emit("download-progress", download_progress(product_id_, done, total));
}

std::expected<void, std::string> ProductEvents::phase(std::string_view phase) {
    return sink_.emit("installation-progress", Json{{"productId", product_id_}, {"phase", phase}});
}

std::expected<void, std::string> VerificationEvents::hashed(std::uint64_t done, std::uint64_t total) {
    return sink_.emit("verification-progress", verification_progress(product_id_, done, total));
}

}  // namespace morvane
