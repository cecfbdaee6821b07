// What the interface hears while a product is fetched, installed, checked
// or repaired.
#pragma once

#include <string>

#include "commands/app_state.hpp"
#include "core/progress.hpp"

namespace morvane {

// Turns one product's progress into events: phases into
// "installation-progress", the transfer's bytes into "download-progress"
// and the check's into "verification-progress" (percent 100 when there is
// nothing to do).
class ProductEvents final : public ProgressObserver {
public:
    ProductEvents(EventSink& sink, std::string product_id) : sink_(sink), product_id_(std::move(product_id)) {}

    std::expected<void, std::string> progress(const Progress& progress) override;

private:
    EventSink& sink_;
    std::string product_id_;
};

}  // namespace morvane
