// The launcher's failure kinds and the one code table that turns them into
// the record the interface shows. Every kind has an exact display text;
// nested failures are carried whole so their own text survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace morvane {

// A failed call to the service.
struct ApiError {
    enum class Kind { InvalidUrl, RequestFailed, HttpStatus };

    Kind kind = Kind::InvalidUrl;
    std::string description;  // RequestFailed: the client's description; HttpStatus: the body
    long status = 0;          // HttpStatus only

    static ApiError invalid_url() { return {Kind::InvalidUrl, {}, 0}; }
    static ApiError request_failed(std::string description) {
        return {Kind::RequestFailed, std::move(description), 0};
    }
    static ApiError http_status(long status, std::string body) {
        return {Kind::HttpStatus, std::move(body), status};
    }
    std::string display() const;
};

struct RegistryError {
    enum class Kind { DataDirectory, DirectoryCreation, Database, BackgroundTask };

    Kind kind = Kind::Database;
    std::string reason;

    std::string display() const;
};

struct DownloadError {
    enum class Kind {
        Api,
        RequestFailed,
        CacheDirectory,
        FileOperation,
        HttpStatus,
        TooLarge,
        SizeMismatch,
        ChecksumMismatch,
        InvalidChecksum,
        PathNotUnicode,
        NotifyFailed,
        Registry,
    };

    Kind kind = Kind::RequestFailed;
    std::string reason;            // the nested description, where the kind has one
    long status = 0;               // HttpStatus
    std::uint64_t expected = 0;    // SizeMismatch
    std::uint64_t received = 0;    // SizeMismatch
    std::optional<ApiError> api;   // Api
    std::optional<RegistryError> registry;  // Registry

    static DownloadError from(ApiError e);
    static DownloadError from(RegistryError e);
    std::string display() const;
};

struct LaunchError {
    enum class Kind {
        AuthApi,
        ChannelUnavailable,
        StartFailed,
        AuthTimeout,
        ProcessMismatch,
        ProtocolMismatch,
        AuthRejected,
        StopFailed,
    };

    Kind kind = Kind::ProcessMismatch;
    std::string reason;       // OS text, or the stage name
    std::string description;  // ProtocolMismatch
    std::optional<ApiError> api;  // AuthApi

    static LaunchError auth_api(ApiError e) { return {Kind::AuthApi, {}, {}, std::move(e)}; }
    static LaunchError protocol(std::string stage, std::string description) {
        return {Kind::ProtocolMismatch, std::move(stage), std::move(description), std::nullopt};
    }
    static LaunchError with(Kind kind, std::string reason = {}) {
        return {kind, std::move(reason), {}, std::nullopt};
    }
    std::string display() const;
    std::string_view code() const;
};

// Failures that are the launcher's own, without a nested error type.
enum class LocalKind {
    AppDirectory,
    FileOperation,
    Zip,
    InstallationTask,
    MetadataMismatch,
    UnsupportedManifest,
    InstallDirectoryRequired,
    InstallDirectoryMissing,
    UnsafeMetadataPath,
    UnsafeZipEntry,
    TooManyEntries,
    ZipTooLarge,
    TargetExists,
    ExecutableMissing,
    ExecutableUnavailable,
    NotInstalled,
    AuthenticationRequired,
    MorvaneRunning,
    NotifyFailed,
};

struct LocalError {
    LocalKind kind;
    std::string reason;  // the text after the fixed prefix, where the kind has one
};

class LauncherError {
public:
    using Value = std::variant<ApiError, DownloadError, RegistryError, LaunchError, LocalError>;

    LauncherError(ApiError e) : value_(std::move(e)) {}
    LauncherError(DownloadError e) : value_(std::move(e)) {}
    LauncherError(RegistryError e) : value_(std::move(e)) {}
    LauncherError(LaunchError e) : value_(std::move(e)) {}
    LauncherError(LocalKind kind, std::string reason = {}) : value_(LocalError{kind, std::move(reason)}) {}

    const Value& value() const { return value_; }
    std::string display() const;
    std::string_view code() const;

private:
    Value value_;
};

// The record the interface receives from the commands that answer records.
struct CommandError {
    std::string code;
    std::string message;
    std::string details;

    Json to_json() const;
};

// The fixed Russian message of a code; every code of the table has one.
std::string_view message_for_code(std::string_view code);

CommandError to_command_error(const LauncherError& error);

}  // namespace morvane
