// The strict JSON reader and every record read from the service or the
// interface: accepted JSON survives writing and reading back unchanged, a
// record decodes the same from its rewritten text, and identifiers come out
// in the canonical UUID form. Nothing may throw.
#include <cstdint>
#include <string>

#include "api/account_records.hpp"
#include "api/catalog_records.hpp"
#include "api/download_records.hpp"
#include "check.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"

using namespace morvane;
using morvane::fuzz::check;

namespace {

void check_id(const std::string& id) {
    auto uuid = Uuid::parse(id);
    check(uuid && uuid->to_string() == id, "identifiers are read into the canonical UUID form");
}

// Decodes both values and checks that they agree; returns the record read
// from the first, if any.
template <class Record, class Read>
std::expected<Record, std::string> both(const Json& value, const Json& rewritten, Read read) {
    auto first = read(value);
    auto second = read(rewritten);
    check(first.has_value() == second.has_value(), "a record decodes the same from its rewritten text");
    if (!first) check(first.error() == second.error(), "a record fails the same way from its rewritten text");
    return first;
}

void records(const Json& value, const Json& rewritten) {
    if (auto user = both<AuthUser>(value, rewritten, AuthUser::from_json)) check_id(user->id);
    if (auto tokens = both<TokenResponse>(value, rewritten, TokenResponse::from_json)) check_id(tokens->user.id);
    if (auto product = both<ProductSummary>(value, rewritten, ProductSummary::from_json)) check_id(product->id);
    if (auto list = both<ProductListResponse>(value, rewritten, ProductListResponse::from_json)) {
        check(value.is_object() && value.contains("items") && list->items.size() == value["items"].size(),
              "a list keeps every item");
        for (const auto& item : list->items) check_id(item.id);
    }
    // A manifest names its product by the identifier (the slug), kept as sent.
    if (auto manifest = both<PackageManifest>(value, rewritten, PackageManifest::from_json))
        check(value.is_object() && value["product_id"] == manifest->product_id,
              "the manifest's product is kept as sent");
    if (auto detail = both<VersionDetail>(value, rewritten, VersionDetail::from_json))
        check(detail->artifacts.size() == value["artifacts"].size(), "a version detail keeps every build");
    both<Artifact>(value, rewritten, Artifact::from_json);
    if (auto download = both<DownloadAuthorization>(value, rewritten, DownloadAuthorization::from_json)) {
        check_id(download->product_id);
        check_id(download->artifact_id);
    }

    // What the interface sends is written on to the service in snake_case.
    if (auto login = both<LoginRequest>(value, rewritten, LoginRequest::from_interface)) {
        Json body = login->to_service();
        check(body["email"] == login->email && body["password"] == login->password, "login fields pass through");
    }
    if (auto profile = both<UpdateProfileRequest>(value, rewritten, UpdateProfileRequest::from_interface))
        (void)json::to_text(profile->to_service());
    if (auto change = both<ChangePasswordRequest>(value, rewritten, ChangePasswordRequest::from_interface))
        (void)json::to_text(change->to_service());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = morvane::fuzz::as_text(data, size);
    auto value = json::parse_strict(text);
    if (!value) return 0;

    std::string written = json::to_text(*value);
    check(written.find('\n') == std::string::npos, "written JSON is one line");
    auto rewritten = json::parse_strict(written);
    check(rewritten.has_value(), "written JSON is read back");
    check(*rewritten == *value, "written JSON is read back unchanged");
    check(json::to_text(*rewritten) == written, "writing is stable");

    records(*value, *rewritten);
    // Records also arrive wrapped in lists and envelopes.
    Json list = Json::object();
    list["items"] = Json::array({*value});
    records(list, list);
    return 0;
}
