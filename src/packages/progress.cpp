/*
 * Sends an installation-progress event with the product id and phase as JSON. The phase is passed
 * on unchecked, and a failed send returns NotifyFailed with the sink's error.
 */
#include "packages/progress.hpp"

namespace morvane {

std::expected<void, LauncherError> emit_installation_progress(EventSink& events, const std::string& product_id,
                                                              std::string_view phase) {
    Json payload = Json::object();
    payload["productId"] = product_id;
    payload["phase"] = phase;
    if (auto sent = events.emit("installation-progress", payload); !sent)
        return std::unexpected(LauncherError(LocalKind::NotifyFailed, sent.error()));
    return {};
}

}  // namespace morvane
