// The record of what is installed and downloaded: "launcher.sqlite3" in the
// application data folder. No long-lived connection: every operation opens
// its own, runs its statements and closes it again; SQLite's write-ahead log
// and busy timeout serialise writers across commands and processes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.hpp"
#include "registry/registry_error.hpp"

namespace morvane {

struct InstalledProduct {
    std::string product_id;
    std::string slug;
    std::string version;
    std::string installation_path;
    std::optional<std::string> launch_path;
    std::string status;
};

struct InstalledFile {
    std::string relative_path;
    std::string sha256;
    std::uint64_t size = 0;
};

struct DownloadTask {
    std::string id;
    std::string product_id;
    std::string version;
    std::string destination;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string status;
};

class Registry {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 5000;

    // Prepares the data folder and brings the schema up to date.
    static std::expected<Registry, RegistryError> open(const platform::AppFolders& folders);
    // The same in a given folder (the data folder, or a test's).
    static std::expected<Registry, RegistryError> open_in(const std::filesystem::path& folder);

    const std::filesystem::path& database_path() const { return database_path_; }

    std::expected<std::optional<InstalledProduct>, RegistryError> find_installed(const std::string& product_id) const;
    // Ordered by slug.
    std::expected<std::vector<InstalledProduct>, RegistryError> list_installed() const;
    // The product row and exactly these files, in one transaction.
    std::expected<void, RegistryError> record_installation(const InstalledProduct& product,
                                                           const std::vector<InstalledFile>& files) const;
    // Ordered by relative path.
    std::expected<std::vector<InstalledFile>, RegistryError> list_installed_files(const std::string& product_id) const;
    // The product, its files and its download tasks, in one transaction.
    std::expected<void, RegistryError> remove_installation(const std::string& product_id) const;
    std::expected<void, RegistryError> upsert_download_task(const DownloadTask& task) const;

private:
    explicit Registry(std::filesystem::path path) : database_path_(std::move(path)) {}
    std::filesystem::path database_path_;
};

}  // namespace morvane
