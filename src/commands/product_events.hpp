// What the interface hears while a product is fetched and installed.
#pragma once

#include <cstdint>
#include <string>

#include "commands/app_state.hpp"
#include "packages/install.hpp"
#include "packages/repair.hpp"
#include "packages/verification.hpp"

namespace morvane {

// The "download-progress" payload; percent is 100 for an empty archive.
Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total);
// The "verification-progress" payload: productId, verifiedBytes, totalBytes, percent.
Json verification_progress(const std::string& product_id, std::uint64_t verified, std::uint64_t total);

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

// Turns a check's hashed bytes into "verification-progress" events of one product.
class VerificationEvents final : public VerificationObserver {
public:
    VerificationEvents(EventSink& sink, std::string product_id) : sink_(sink), product_id_(std::move(product_id)) {}

    std::expected<void, std::string> hashed(std::uint64_t done, std::uint64_t total) override;

private:
    EventSink& sink_;
    std::string product_id_;
};

// A repair's check, phases and transfer as the events above.
class RepairEvents final : public RepairObserver {
public:
    RepairEvents(EventSink& sink, const std::string& product_id)
        : product_(sink, product_id), check_(sink, product_id) {}

    std::expected<void, std::string> transferred(std::uint64_t done, std::uint64_t total) override {
        return product_.transferred(done, total);
    }
    std::expected<void, std::string> phase(std::string_view phase) override { return product_.phase(phase); }
    std::expected<void, std::string> hashed(std::uint64_t done, std::uint64_t total) override {
        return check_.hashed(done, total);
    }

private:
    ProductEvents product_;
    VerificationEvents check_;
};

}  // namespace morvane
