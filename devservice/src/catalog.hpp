// The products the service publishes, read from the seed folder, with their
// archives built at start-up so sizes and digests are always the real ones.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace morvane::devservice {

struct CatalogArtifact {
    std::string id;  // lower-case hyphenated UUID
    std::string platform;
    std::string architecture;
    bool available = true;
    std::filesystem::path archive;
    std::uint64_t size = 0;
    std::string sha256;
};

struct CatalogVersion {
    std::string version;
    bool published = false;
    std::string package_type;
    std::string target;
    std::optional<std::string> subdirectory;
    std::string conflict_policy;
    std::optional<std::string> launch_executable;
    std::string platform;
    std::string architecture;
    std::vector<CatalogArtifact> artifacts;

    // The artifact the manifest describes: the one for the manifest's platform.
    const CatalogArtifact* package() const;
};

struct CatalogProduct {
    std::string id;
    std::string slug;
    std::int64_t position = 0;
    std::string name;
    std::string description;
    std::vector<CatalogVersion> versions;

    // The highest published version, or nothing when none is published.
    const CatalogVersion* latest() const;
    const CatalogVersion* published(std::string_view version) const;
};

struct CatalogSources {
    std::filesystem::path seed_folder;
    // Files that come from the build rather than the seed folder, by the
    // name the seed uses for them ("morvane-standin").
    std::map<std::string, std::filesystem::path> build_files;
};

class Catalog {
public:
    static std::expected<Catalog, std::string> load(const CatalogSources& sources,
                                                    const std::filesystem::path& archive_folder);

    Json product_list() const;
    Json version_detail(const CatalogProduct& product, const CatalogVersion& version) const;

    const CatalogProduct* product(std::string_view slug) const;
    // Looks an artifact up among published versions only.
    const CatalogArtifact* artifact(std::string_view artifact_id) const;

private:
    std::vector<CatalogProduct> products_;
};

}  // namespace morvane::devservice
