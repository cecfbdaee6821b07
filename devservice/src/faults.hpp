// Faults that tests ask for through the test controls, each served to the
// next matching request(s) and then forgotten.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace morvane::devservice {

enum class FaultKind {
    Delay,             // wait, then answer normally
    Status,            // answer this status and body instead
    CutArchive,        // stop the archive stream after N bytes
    CorruptArchive,    // same length, different bytes
    OversizeArchive,   // N bytes more than authorised
    StallArchive,      // after N bytes, nothing for a while, then the connection drops
    WrongProductCode,  // launch-code answer names another product
};

struct Fault {
    FaultKind kind = FaultKind::Delay;
    std::optional<std::string> path;  // part of the path below /api/v1/; absent: any
    std::uint32_t times = 1;
    std::uint32_t delay_ms = 0;
    int status = 0;
    std::string body;
    std::string content_type;
    std::uint64_t bytes = 0;
    std::string product_code;
};

// Reads {"kind": ..., "path"?, "times"?, ...}; the error says what is wrong.
std::expected<Fault, std::string> parse_fault(const Json& value);

class FaultBoard {
public:
    void add(Fault fault);
    void clear();
    // Takes one use of the first pending fault of one of the kinds whose
    // path filter matches.
    std::optional<Fault> take(std::initializer_list<FaultKind> kinds, std::string_view api_path);

private:
    std::mutex mutex_;
    std::vector<Fault> pending_;
};

}  // namespace morvane::devservice
