#include "commands/running_installations.hpp"

#include <vector>

namespace morvane {

RunningInstallations::Entry::~Entry() {
    if (owner_ != nullptr) owner_->end(id_);
}

RunningInstallations::Entry RunningInstallations::start(const std::string& product_id) {
    auto cancellation = std::make_shared<Cancellation>();
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    running_.emplace(id, Running{product_id, cancellation});
    return Entry(this, id, std::move(cancellation));
}

void RunningInstallations::cancel(const std::string& product_id) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Cancellation>>> chosen;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, running] : running_) {
            if (running.product_id == product_id) chosen.emplace_back(id, running.cancellation);
        }
    }
    // Outside the lock: waking a transfer must not wait for a start or an end.
    for (const auto& [id, cancellation] : chosen) cancellation->cancel();
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] {
        for (const auto& [id, cancellation] : chosen) {
            if (running_.contains(id)) return false;
        }
        return true;
    });
}

void RunningInstallations::end(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
    }
    ended_.notify_all();
}

}  // namespace morvane
