#include "faults.hpp"

#include <algorithm>
#include <map>

namespace morvane::devservice {

std::expected<Fault, std::string> parse_fault(const Json& value) {
    static const std::map<std::string, FaultKind, std::less<>> kinds = {
        {"delay", FaultKind::Delay},
        {"status", FaultKind::Status},
        {"cut_archive", FaultKind::CutArchive},
        {"corrupt_archive", FaultKind::CorruptArchive},
        {"oversize_archive", FaultKind::OversizeArchive},
        {"stall_archive", FaultKind::StallArchive},
        {"wrong_product_code", FaultKind::WrongProductCode},
    };
    auto reader = json::ObjectReader::of(value);
    if (!reader) return std::unexpected(reader.error());
    auto kind_name = reader->string("kind");
    if (!kind_name) return std::unexpected(kind_name.error());
    auto kind = kinds.find(*kind_name);
    if (kind == kinds.end()) return std::unexpected("unknown fault kind " + *kind_name);

    Fault fault;
    fault.kind = kind->second;
    auto path = reader->optional_string("path");
    if (!path) return std::unexpected(path.error());
    fault.path = *path;
    if (reader->find("times") != nullptr) {
        auto times = reader->u32("times");
        if (!times) return std::unexpected(times.error());
        if (*times == 0) return std::unexpected("`times` must be at least 1");
        fault.times = *times;
    }
    switch (fault.kind) {
        case FaultKind::Delay: {
            auto ms = reader->u32("delay_ms");
            if (!ms) return std::unexpected(ms.error());
            fault.delay_ms = *ms;
            break;
        }
        case FaultKind::Status: {
            auto status = reader->u32("status");
            if (!status) return std::unexpected(status.error());
            if (*status < 100 || *status > 599) return std::unexpected("`status` must be from 100 to 599");
            fault.status = static_cast<int>(*status);
            // A JSON body is sent as JSON, a string as plain text.
            if (const Json* body = reader->find("body"); body != nullptr && !body->is_null()) {
                if (body->is_string()) {
                    fault.body = body->get<std::string>();
                    fault.content_type = "text/plain; charset=utf-8";
                } else {
                    fault.body = json::to_text(*body);
                    fault.content_type = "application/json";
                }
            }
            break;
        }
        case FaultKind::StallArchive: {
            auto ms = reader->u32("delay_ms");
            if (!ms) return std::unexpected(ms.error());
            fault.delay_ms = *ms;
            [[fallthrough]];
        }
        case FaultKind::CutArchive:
        case FaultKind::OversizeArchive: {
            auto bytes = reader->u64("bytes");
            if (!bytes) return std::unexpected(bytes.error());
            fault.bytes = *bytes;
            break;
        }
        case FaultKind::CorruptArchive:
            break;
        case FaultKind::WrongProductCode: {
            auto code = reader->string("product_code");
            if (!code) return std::unexpected(code.error());
            fault.product_code = *code;
            break;
        }
    }
    return fault;
}

void FaultBoard::add(Fault fault) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fault));
}

void FaultBoard::clear() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

std::optional<Fault> FaultBoard::take(std::initializer_list<FaultKind> kinds, std::string_view api_path) {
    std::lock_guard lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (std::find(kinds.begin(), kinds.end(), it->kind) == kinds.end()) continue;
        if (it->path && api_path.find(*it->path) == std::string_view::npos) continue;
        Fault taken = *it;
        if (--it->times == 0) pending_.erase(it);
        return taken;
    }
    return std::nullopt;
}

}  // namespace morvane::devservice
