// Whether the installer accepts a manifest, and the two path rules that
// every path from package metadata, a package or the registry passes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/catalog_records.hpp"
#include "api/download_records.hpp"
#include "packages/package_error.hpp"

namespace morvane {

// UnsupportedManifest unless the manifest is one this launcher can install
// for exactly the requested product identifier and version.
std::expected<void, PackageError> check_manifest(const PackageManifest& manifest, std::string_view product_identifier,
                                                 std::string_view version);

// The text as one safe path segment, or UnsafeMetadataPath.
std::expected<std::string, PackageError> safe_segment(std::string_view text);

// A relative path of safe segments separated by "/", or UnsafeMetadataPath.
std::expected<std::filesystem::path, PackageError> safe_relative_path(std::string_view text);

// Where the launcher keeps a version of a product below its apps folder:
// "<slug>/versions/<version>", each part a safe segment.
std::expected<std::filesystem::path, PackageError> managed_location(std::string_view slug, std::string_view version);

// Whether a download authorisation is for exactly the product version the
// manifest describes: the same product, version, size and SHA-256.
bool authorization_agrees(const DownloadAuthorization& authorization, std::string_view product_id,
                          std::string_view version, const PackageManifest& manifest);

// The rules of a single name, without the error: shared with the archive checks.
bool is_safe_segment(std::string_view text);

}  // namespace morvane
