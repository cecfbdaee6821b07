#include "api/catalog_records.hpp"

#include <utility>

#include "core/try.hpp"
#include "core/uuid.hpp"

namespace morvane {
namespace {

// Reads a text member that must be one of the listed values.
template <class Enum, std::size_t N>
std::expected<Enum, std::string> enumeration(const json::ObjectReader& r, std::string_view key,
                                             const std::pair<std::string_view, Enum> (&values)[N]) {
    MORVANE_TRY(text, r.string(key));
    for (const auto& [name, value] : values) {
        if (*text == name) return value;
    }
    return std::unexpected("unknown value \"" + *text + "\" at member `" + std::string(key) + "`");
}

constexpr std::pair<std::string_view, InstallTarget> kTargets[] = {
    {"selected_directory", InstallTarget::SelectedDirectory},
    {"game_directory", InstallTarget::GameDirectory},
    {"managed_products", InstallTarget::ManagedProducts},
};

template <class Record>
std::expected<std::vector<Record>, std::string> list_of(const Json& array, std::string_view key) {
    std::vector<Record> records;
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto record = Record::from_json(array[i]);
        if (!record) return std::unexpected(std::string(key) + "[" + std::to_string(i) + "]: " + record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

template <class Record>
std::expected<Record, std::string> nested(const json::ObjectReader& r, std::string_view key,
                                          std::expected<Record, std::string> (*read)(const json::ObjectReader&)) {
    MORVANE_TRY(value, r.object(key));
    MORVANE_TRY(inner, json::ObjectReader::of(value->get()));
    auto record = read(*inner);
    if (!record) return std::unexpected("member `" + std::string(key) + "`: " + record.error());
    return record;
}

std::expected<PackageDescriptor, std::string> read_package(const json::ObjectReader& r) {
    static constexpr std::pair<std::string_view, PackageType> kTypes[] = {
        {"archive", PackageType::Archive},
        {"file", PackageType::File},
        {"managed_application", PackageType::ManagedApplication}};
    static constexpr std::pair<std::string_view, PackageFormat> kFormats[] = {{"zip", PackageFormat::Zip},
                                                                              {"binary", PackageFormat::Binary}};
    MORVANE_TRY(type, enumeration(r, "type", kTypes));
    MORVANE_TRY(format, enumeration(r, "format", kFormats));
    MORVANE_TRY(size, r.u64("size"));
    MORVANE_TRY(sha256, r.string("sha256"));
    return PackageDescriptor{*type, *format, *size, *sha256};
}

std::expected<InstallationDescriptor, std::string> read_installation(const json::ObjectReader& r) {
    static constexpr std::pair<std::string_view, ConflictPolicy> kPolicies[] = {
        {"fail", ConflictPolicy::Fail}, {"overwrite", ConflictPolicy::Overwrite}, {"backup", ConflictPolicy::Backup}};
    MORVANE_TRY(target, enumeration(r, "target", kTargets));
    MORVANE_TRY(subdirectory, r.optional_string("subdirectory"));
    MORVANE_TRY(policy, enumeration(r, "conflict_policy", kPolicies));
    return InstallationDescriptor{*target, *subdirectory, *policy};
}

std::expected<CompatibilityDescriptor, std::string> read_compatibility(const json::ObjectReader& r) {
    MORVANE_TRY(platform, r.string("platform"));
    MORVANE_TRY(architecture, r.string("architecture"));
    return CompatibilityDescriptor{*platform, *architecture};
}

}  // namespace

std::string_view to_text(InstallTarget target) {
    for (const auto& [name, value] : kTargets) {
        if (value == target) return name;
    }
    return {};
}

std::expected<ProductSummary, std::string> ProductSummary::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(id, r->string("id"));
    MORVANE_TRY(slug, r->string("slug"));
    MORVANE_TRY(name, r->string("name"));
    MORVANE_TRY(description, r->string("description"));
    MORVANE_TRY(latest, r->optional_string("latest_version"));
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::unexpected("member `id`: " + uuid.error());
    return ProductSummary{uuid->to_string(), *slug, *name, *description, *latest};
}

std::expected<ProductListResponse, std::string> ProductListResponse::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(items, r->array("items"));
    MORVANE_TRY(summaries, list_of<ProductSummary>(items->get(), "items"));
    return ProductListResponse{std::move(*summaries)};
}

std::expected<PackageManifest, std::string> PackageManifest::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(schema, r->u8("schema_version"));
    MORVANE_TRY(product_id, r->string("product_id"));
    MORVANE_TRY(version, r->string("version"));
    MORVANE_TRY(pkg, nested(*r, "package", read_package));
    MORVANE_TRY(install, nested(*r, "installation", read_installation));
    MORVANE_TRY(compat, nested(*r, "compatibility", read_compatibility));
    std::optional<std::string> executable;
    if (const Json* launch = r->find("launch"); launch != nullptr && !launch->is_null()) {
        MORVANE_TRY(launch_reader, json::ObjectReader::of(*launch));
        MORVANE_TRY(exe, launch_reader->optional_string("executable"));
        executable = std::move(*exe);
    }
    return PackageManifest{*schema, *product_id, *version, *pkg, *install, *compat, std::move(executable)};
}

std::expected<Artifact, std::string> Artifact::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(platform, r->string("platform"));
    MORVANE_TRY(architecture, r->string("architecture"));
    MORVANE_TRY(size, r->u64("size"));
    MORVANE_TRY(sha256, r->string("sha256"));
    MORVANE_TRY(available, r->boolean("available"));
    return Artifact{*platform, *architecture, *size, *sha256, *available};
}

std::expected<VersionDetail, std::string> VersionDetail::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(version, r->string("version"));
    MORVANE_TRY(manifest_json, r->object("manifest"));
    auto manifest = PackageManifest::from_json(manifest_json->get());
    if (!manifest) return std::unexpected("member `manifest`: " + manifest.error());
    MORVANE_TRY(artifacts_json, r->array("artifacts"));
    MORVANE_TRY(artifacts, list_of<Artifact>(artifacts_json->get(), "artifacts"));
    return VersionDetail{*version, std::move(*manifest), std::move(*artifacts)};
}

}  // namespace morvane
