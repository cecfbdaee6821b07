// What the service publishes: the product list, and per version the package
// manifest with its downloadable builds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace morvane {

struct ProductSummary {
    std::string id;  // lower-case hyphenated
    std::string slug;
    std::string name;
    std::string description;
    std::optional<std::string> latest_version;

    static std::expected<ProductSummary, std::string> from_json(const Json& value);
};

struct ProductListResponse {
    std::vector<ProductSummary> items;
    static std::expected<ProductListResponse, std::string> from_json(const Json& value);
};

enum class PackageType { Archive, File, ManagedApplication };
enum class PackageFormat { Zip, Binary };
enum class InstallTarget { SelectedDirectory, GameDirectory, ManagedProducts };
enum class ConflictPolicy { Fail, Overwrite, Backup };

std::string_view to_text(InstallTarget target);

struct PackageDescriptor {
    PackageType type = PackageType::Archive;
    PackageFormat format = PackageFormat::Zip;
    std::uint64_t size = 0;
    std::string sha256;
};

struct InstallationDescriptor {
    InstallTarget target = InstallTarget::ManagedProducts;
    std::optional<std::string> subdirectory;
    ConflictPolicy conflict_policy = ConflictPolicy::Fail;

    bool chosen_directory() const { return target != InstallTarget::ManagedProducts; }
};

struct CompatibilityDescriptor {
    std::string platform;
    std::string architecture;
};

struct PackageManifest {
    std::uint8_t schema_version = 0;
    std::string product_id;
    std::string version;
    PackageDescriptor package;
    InstallationDescriptor installation;
    CompatibilityDescriptor compatibility;
    std::optional<std::string> launch_executable;  // an absent launch descriptor means none

    static std::expected<PackageManifest, std::string> from_json(const Json& value);
};

struct Artifact {
    std::string platform;
    std::string architecture;
    std::uint64_t size = 0;
    std::string sha256;
    bool available = false;

    static std::expected<Artifact, std::string> from_json(const Json& value);
};

struct VersionDetail {
    std::string version;
    PackageManifest manifest;
    std::vector<Artifact> artifacts;

    static std::expected<VersionDetail, std::string> from_json(const Json& value);
};

}  // namespace morvane
