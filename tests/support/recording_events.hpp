/*
 * Stores emitted events with their payloads in call order under a mutex, and hands tests a copy of
 * the list, so a test can go on reading it while more events are added.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_state.hpp"

namespace morvane::testing {

// Keeps every event; can be told to refuse them.
class RecordingEvents final : public EventSink {
public:
    std::optional<std::string> refuse_with;

    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override {
        // A refused event returns this text as its error and is not recorded.
        if (refuse_with) return std::unexpected(*refuse_with);
        std::lock_guard guard(mutex_);
        events_.emplace_back(std::string(event), payload);
        return {};
    }
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace morvane::testing
