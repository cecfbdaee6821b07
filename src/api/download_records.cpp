#include "api/download_records.hpp"

#include "core/try.hpp"
#include "core/uuid.hpp"

namespace morvane {
namespace {

std::expected<std::string, std::string> uuid_member(const json::ObjectReader& r, std::string_view key) {
    MORVANE_TRY(text, r.string(key));
    auto uuid = Uuid::parse(*text);
    if (!uuid) return std::unexpected("member `" + std::string(key) + "`: " + uuid.error());
    return uuid->to_string();
}

}  // namespace

std::expected<DownloadAuthorization, std::string> DownloadAuthorization::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(product_id, uuid_member(*r, "product_id"));
    MORVANE_TRY(artifact_id, uuid_member(*r, "artifact_id"));
    MORVANE_TRY(version, r->string("version"));
    MORVANE_TRY(url, r->string("url"));
    MORVANE_TRY(size, r->u64("size"));
    MORVANE_TRY(sha256, r->string("sha256"));
    return DownloadAuthorization{*product_id, *artifact_id, *version, *url, *size, *sha256};
}

}  // namespace morvane
