// What the interface hears while a product is fetched and installed.
#pragma once

#include <cstdint>
#include <string>

#include "commands/app_state.hpp"
#include "packages/install.hpp"

namespace morvane {

// The "download-progress" payload; percent is 100 for an empty archive.
Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total);

// Turns a transfer's progress into "download-progress" events and an
// installation's phases into "installation-progress" events of one product.
class ProductEvents final : public InstallObserver {
public:
    ProductEvents(EventSink& sink, std::string product_id) : sink_(sink), product_id_(std::move(product_id)) {}

    std::expected<void, std::string> transferred(std::uint64_t done, std::uint64_t total) override;
    std::expected<void, std::string> phase(std::string_view phase) override;

private:
    EventSink& sink_;
    std::string product_id_;
};

}  // namespace morvane
