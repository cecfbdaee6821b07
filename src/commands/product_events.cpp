#include "commands/product_events.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace morvane {

namespace {

Json byte_progress(const std::string& product_id, const char* done_key, std::uint64_t done, std::uint64_t total) {
    // In 128 bits: a hundred times a size the service declares may not fit in 64.
    __extension__ typedef unsigned __int128 Wide;
    std::uint64_t percent = 100;
    if (total != 0) percent = static_cast<std::uint64_t>(std::min<Wide>(Wide{done} * 100 / total, 100));
    return Json{{"productId", product_id}, {done_key, done}, {"totalBytes", total}, {"percent", percent}};
}

}  // namespace

std::expected<void, std::string> ProductEvents::progress(const Progress& progress) {
    switch (progress.step) {
        case Progress::Step::Phase:
            return sink_.emit("installation-progress", Json{{"productId", product_id_}, {"phase", progress.phase}});
        case Progress::Step::Transfer:
            return sink_.emit("download-progress",
                              byte_progress(product_id_, "downloadedBytes", progress.done, progress.total));
        case Progress::Step::Check:
            return sink_.emit("verification-progress",
                              byte_progress(product_id_, "verifiedBytes", progress.done, progress.total));
    }
    std::unreachable();
}

}  // namespace morvane
