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
#include <string_view>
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

// An installed product's row with its files, as one moment saw them.
struct InstallationRecord {
    InstalledProduct product;
    std::vector<InstalledFile> files;  // ordered by relative path
};

// Whether a row names this very installation: the same product and version
// in the same folder, as the system compares folder names.
bool names_installation(const InstalledProduct& row, const InstalledProduct& installation);

struct DownloadTask {
    std::string id;
    std::string product_id;
    std::string version;
    std::string destination;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::string status;
};

// An installation or removal under way, recorded before it first changes
// its target and deleted once it is whole, so that whatever a run that died
// left can be finished or undone by the next one.
struct InstallationOperation {
    std::string id;
    std::string product_id;
    std::string operation;  // kInstallOperation, kUninstallOperation or kRepairOperation
    std::string state;
    std::string target;  // the installation folder it works on
};

inline constexpr std::string_view kInstallOperation = "install";
inline constexpr std::string_view kUninstallOperation = "uninstall";
inline constexpr std::string_view kRepairOperation = "repair";
// An installation's states, in order: the staging folder is being filled,
// the folders are being moved, the registry names the new version.
inline constexpr std::string_view kStateExtracting = "extracting";
inline constexpr std::string_view kStatePlacing = "placing";
inline constexpr std::string_view kStateRecorded = "recorded";
// A removal's only state.
inline constexpr std::string_view kStateRemoving = "removing";
// A repair's only state: its files are put back one by one.
inline constexpr std::string_view kStateRepairing = "repairing";

class Registry {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 5000;

    // Prepares the data folder and brings the schema up to date.
    static std::expected<Registry, RegistryError> open(const platform::AppFolders& folders);
    // None when the data folder holds no database yet; nothing is created.
    static std::expected<std::optional<Registry>, RegistryError> open_existing(const platform::AppFolders& folders);
    // The same in a given folder (the data folder, or a test's).
    static std::expected<Registry, RegistryError> open_in(const std::filesystem::path& folder);

    const std::filesystem::path& database_path() const { return database_path_; }

    std::expected<std::optional<InstalledProduct>, RegistryError> find_installed(const std::string& product_id) const;
    // Ordered by slug.
    std::expected<std::vector<InstalledProduct>, RegistryError> list_installed() const;
    // The product row and exactly these files, in one transaction; the
    // operation that installed them, if named, turns "recorded" in it too.
    std::expected<void, RegistryError> record_installation(
        const InstalledProduct& product, const std::vector<InstalledFile>& files,
        const std::optional<std::string>& operation_id = std::nullopt) const;
    // Points the product's row at another folder and launch path, its files
    // unchanged, in one transaction, while the row still names `from_path`:
    // false, with nothing changed, when it does not.
    std::expected<bool, RegistryError> relocate_installation(const std::string& product_id,
                                                             const std::string& from_path,
                                                             const std::string& installation_path,
                                                             const std::optional<std::string>& launch_path) const;
    // Ordered by relative path.
    std::expected<std::vector<InstalledFile>, RegistryError> list_installed_files(const std::string& product_id) const;
    // The product's row and its files read together, so that an installation
    // recorded meanwhile cannot lend the row its files.
    std::expected<std::optional<InstallationRecord>, RegistryError> find_installation(
        const std::string& product_id) const;
    // The product, its files, its download tasks and the operation that
    // removed it, if named, in one transaction, while the row still names
    // the installation that was removed. False, with nothing deleted, when
    // the product was installed elsewhere or anew since; a product without
    // a row is removed already.
    std::expected<bool, RegistryError> remove_installation(
        const InstalledProduct& removed, const std::optional<std::string>& operation_id = std::nullopt) const;

    std::expected<void, RegistryError> begin_operation(const InstallationOperation& operation) const;
    std::expected<void, RegistryError> set_operation_state(const std::string& id, std::string_view state) const;
    std::expected<void, RegistryError> end_operation(const std::string& id) const;
    // Oldest first.
    std::expected<std::vector<InstallationOperation>, RegistryError> list_operations() const;
    std::expected<void, RegistryError> upsert_download_task(const DownloadTask& task) const;
    // Every download record, ordered by id (the artifact id).
    std::expected<std::vector<DownloadTask>, RegistryError> list_download_tasks() const;
    // Deleting a record that is not there is not an error.
    std::expected<void, RegistryError> remove_download_task(const std::string& id) const;

private:
    explicit Registry(std::filesystem::path path) : database_path_(std::move(path)) {}
    std::filesystem::path database_path_;
};

}  // namespace morvane
