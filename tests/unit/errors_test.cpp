#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_error.hpp"

namespace morvane {
namespace {

struct Row {
    LauncherError error;
    std::string code;
    std::string details;
};

// Failures as the named constructors build them, with the reasons they carry.
const std::vector<Row>& rows() {
    using K = PackageError::Kind;
    static const std::vector<Row> table = {
        {ApiError::http_status(401, R"({"code":"INVALID_CREDENTIALS"})"), "API_REQUEST_FAILED",
         R"(API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS"})"},
        {DownloadError{DownloadError::Kind::SizeMismatch, {}, 0, 10, 7, {}, {}}, "DOWNLOAD_FAILED",
         "download size mismatch: expected 10, received 7"},
        {RegistryError{RegistryError::Kind::Database, "Query is not read-only"}, "LOCAL_STATE_FAILED",
         "local database operation failed: Query is not read-only"},
        {PackageError::file_operation("Permission denied (os error 13)"), "LOCAL_OPERATION_FAILED",
         "file operation failed: Permission denied (os error 13)"},
        {PackageError::unsafe_path("../x"), "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: ../x"},
        {PackageError::with(K::NotifyFailed, "window closed"), "LOCAL_OPERATION_FAILED",
         "failed to notify the interface: window closed"},
        {PackageError::moved_folder("/games/HW/mods/replays", "/mnt/disk2/HW/mods/replays"),
         "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: /games/HW/mods/replays now resolves to "
         "/mnt/disk2/HW/mods/replays"},
        {PackageError::in_use("replays", "replays.cfg is held open by another program"), "PRODUCT_IN_USE",
         "product replays is in use: replays.cfg is held open by another program"},
        {DownloadError{DownloadError::Kind::Cancelled, {}, 0, 0, 0, {}, {}}, "INSTALLATION_CANCELLED",
         "download cancelled"},
        {LaunchError::auth_api(ApiError::request_failed("error decoding response body")), "MORVANE_AUTH_API_FAILED",
         "API request failed: error decoding response body"},
        {LaunchError::protocol("challenge", "unsupported protocol version 2"), "MORVANE_PROTOCOL_MISMATCH",
         "invalid Morvane authentication protocol at challenge: unsupported protocol version 2"},
    };
    return table;
}

TEST(CommandErrorTest, NamedFailuresConvertToTheirCodeMessageAndDetails) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.details);
        CommandError record = to_command_error(row.error);
        EXPECT_EQ(record.code, row.code);
        EXPECT_EQ(record.details, row.details);
        EXPECT_FALSE(record.message.empty()) << "no message for " << row.code;
        EXPECT_EQ(record.message, message_for_code(row.code));
    }
}

// Every kind of every failure type by its name, with the code and the text it
// shows as; the reasons are "why", nested failures the ones built below. No
// row depends on where its kind stands in its enum: moving kinds around
// changes nothing here, and a table kept in the kinds' order would fail it.
struct Shown {
    std::string_view code;
    std::string_view details;
};

std::optional<Shown> shown(ApiError::Kind kind) {
    using enum ApiError::Kind;
    switch (kind) {
        case InvalidUrl:
            return Shown{"API_REQUEST_FAILED", "invalid API URL"};
        case RequestFailed:
            return Shown{"API_REQUEST_FAILED", "API request failed: why"};
        case HttpStatus:
            return Shown{"API_REQUEST_FAILED", "API returned HTTP 404 Not Found: why"};
    }
    return std::nullopt;  // past the last kind
}

std::optional<Shown> shown(AuthError::Kind kind) {
    using enum AuthError::Kind;
    switch (kind) {
        case Session:
            return Shown{"AUTHENTICATION_REQUIRED", "why"};
        case KeyringLocked:
            return Shown{"KEYRING_LOCKED", "why"};
    }
    return std::nullopt;
}

std::optional<Shown> shown(RegistryError::Kind kind) {
    using enum RegistryError::Kind;
    switch (kind) {
        case DataDirectory:
            return Shown{"LOCAL_STATE_FAILED", "cannot resolve application data directory: why"};
        case DirectoryCreation:
            return Shown{"LOCAL_STATE_FAILED", "cannot prepare local database directory: why"};
        case Database:
            return Shown{"LOCAL_STATE_FAILED", "local database operation failed: why"};
        case BackgroundTask:
            return Shown{"LOCAL_STATE_FAILED", "local database task failed: why"};
    }
    return std::nullopt;
}

std::optional<Shown> shown(DownloadError::Kind kind) {
    using enum DownloadError::Kind;
    switch (kind) {
        case Api:
            return Shown{"DOWNLOAD_FAILED", "API request failed: down"};
        case RequestFailed:
            return Shown{"DOWNLOAD_FAILED", "download request failed: why"};
        case CacheDirectory:
            return Shown{"DOWNLOAD_FAILED", "cannot access launcher cache directory: why"};
        case FileOperation:
            return Shown{"DOWNLOAD_FAILED", "file operation failed: why"};
        case HttpStatus:
            return Shown{"DOWNLOAD_FAILED", "download returned HTTP 404 Not Found"};
        case TooLarge:
            return Shown{"DOWNLOAD_FAILED", "download is larger than the authorized size"};
        case SizeMismatch:
            return Shown{"DOWNLOAD_FAILED", "download size mismatch: expected 10, received 7"};
        case ChecksumMismatch:
            return Shown{"DOWNLOAD_FAILED", "download checksum mismatch"};
        case InvalidChecksum:
            return Shown{"DOWNLOAD_FAILED", "API returned an invalid SHA-256 checksum"};
        case PathNotUnicode:
            return Shown{"DOWNLOAD_FAILED", "download path is not valid Unicode"};
        case NotifyFailed:
            return Shown{"DOWNLOAD_FAILED", "failed to notify the interface: why"};
        case Registry:
            return Shown{"DOWNLOAD_FAILED", "local database operation failed: locked"};
        case Cancelled:
            return Shown{"INSTALLATION_CANCELLED", "download cancelled"};
    }
    return std::nullopt;
}

std::optional<Shown> shown(LaunchError::Kind kind) {
    using enum LaunchError::Kind;
    switch (kind) {
        case AuthApi:
            return Shown{"MORVANE_AUTH_API_FAILED", "API request failed: down"};
        case ChannelUnavailable:
            return Shown{"MORVANE_IPC_UNAVAILABLE", "cannot create the protected Morvane IPC channel: why"};
        case StartFailed:
            return Shown{"MORVANE_START_FAILED", "cannot start Morvane: why"};
        case AuthTimeout:
            return Shown{"MORVANE_AUTH_TIMEOUT", "Morvane authentication timed out during why"};
        case ProcessMismatch:
            return Shown{"MORVANE_PROCESS_MISMATCH", "Morvane IPC client identity does not match the expected process"};
        case ProtocolMismatch:
            return Shown{"MORVANE_PROTOCOL_MISMATCH", "invalid Morvane authentication protocol at why: what"};
        case AuthRejected:
            return Shown{"MORVANE_AUTH_REJECTED", "Morvane rejected launcher authentication"};
        case StopFailed:
            return Shown{"MORVANE_STOP_FAILED", "cannot stop Morvane: why"};
        case ExecutableUnavailable:
            return Shown{"EXECUTABLE_UNAVAILABLE", "installed executable is unavailable"};
        case AuthenticationRequired:
            return Shown{"AUTHENTICATION_REQUIRED", "authentication is required to launch this product"};
        case NotInstalled:
            return Shown{"PRODUCT_NOT_INSTALLED", "product is not installed"};
        case FileOperation:
            return Shown{"LOCAL_OPERATION_FAILED", "file operation failed: why"};
    }
    return std::nullopt;
}

std::optional<Shown> shown(PackageError::Kind kind) {
    using enum PackageError::Kind;
    switch (kind) {
        case AppDirectory:
            return Shown{"LOCAL_OPERATION_FAILED", "cannot resolve application directory: why"};
        case FileOperation:
            return Shown{"LOCAL_OPERATION_FAILED", "file operation failed: why"};
        case Zip:
            return Shown{"LOCAL_OPERATION_FAILED", "ZIP operation failed: why"};
        case InstallationTask:
            return Shown{"LOCAL_OPERATION_FAILED", "installation task failed: why"};
        case MetadataMismatch:
            return Shown{"PACKAGE_METADATA_INVALID", "package metadata does not match the authorized artifact"};
        case UnsupportedManifest:
            return Shown{"PACKAGE_METADATA_INVALID", "unsupported package manifest"};
        case InstallDirectoryRequired:
            return Shown{"INSTALL_DIRECTORY_REQUIRED", "choose the game installation directory"};
        case InstallDirectoryMissing:
            return Shown{"INSTALL_DIRECTORY_MISSING", "selected installation directory does not exist"};
        case UnsafeMetadataPath:
            return Shown{"PACKAGE_SECURITY_CHECK_FAILED", "unsafe relative path in package metadata: why"};
        case UnsafeZipEntry:
            return Shown{"PACKAGE_SECURITY_CHECK_FAILED", "unsafe ZIP entry: why"};
        case TooManyEntries:
            return Shown{"PACKAGE_SECURITY_CHECK_FAILED", "ZIP contains too many entries"};
        case ZipTooLarge:
            return Shown{"PACKAGE_SECURITY_CHECK_FAILED", "ZIP expands beyond the permitted size"};
        case TargetExists:
            return Shown{"INSTALL_TARGET_EXISTS", "installation target already exists"};
        case ExecutableMissing:
            return Shown{"EXECUTABLE_UNAVAILABLE", "configured executable is missing from the package"};
        case NotInstalled:
            return Shown{"PRODUCT_NOT_INSTALLED", "product is not installed"};
        case MorvaneRunning:
            return Shown{"MORVANE_RUNNING", "Morvane is running"};
        case NotifyFailed:
            return Shown{"LOCAL_OPERATION_FAILED", "failed to notify the interface: why"};
        case NotRelocatable:
            return Shown{"LOCAL_OPERATION_FAILED", "installation cannot be relocated: why"};
        case RelocationMismatch:
            return Shown{"PACKAGE_SECURITY_CHECK_FAILED", "files in the new folder do not match their record: why"};
        case ProductInUse:
            return Shown{"PRODUCT_IN_USE", "product why"};
        case Cancelled:
            return Shown{"INSTALLATION_CANCELLED", "installation cancelled"};
    }
    return std::nullopt;
}

// One failure of each kind with every member set, so that each text takes
// what it reads and nothing else.
ApiError of_kind(ApiError::Kind kind) { return {kind, "why", 404}; }
AuthError of_kind(AuthError::Kind kind) { return {"why", kind}; }
RegistryError of_kind(RegistryError::Kind kind) { return {kind, "why"}; }
DownloadError of_kind(DownloadError::Kind kind) {
    return {kind,
            "why",
            404,
            10,
            7,
            ApiError::request_failed("down"),
            RegistryError{RegistryError::Kind::Database, "locked"}};
}
LaunchError of_kind(LaunchError::Kind kind) { return {kind, "why", "what", ApiError::request_failed("down")}; }
PackageError of_kind(PackageError::Kind kind) { return {kind, "why"}; }

// Walks the kinds by value from the first until one has no row: the
// switches above name every kind, so the walk reaches them all.
template <class Error>
void expect_every_kind(const char* type) {
    int kinds = 0;
    for (int value = 0;; ++value) {
        auto kind = static_cast<typename Error::Kind>(value);
        auto expected = shown(kind);
        if (!expected) break;
        ++kinds;
        SCOPED_TRACE(std::string(type) + " kind " + std::to_string(value) + ": " + std::string(expected->details));
        CommandError record = to_command_error(of_kind(kind));
        EXPECT_EQ(record.code, expected->code);
        EXPECT_EQ(record.details, expected->details);
        EXPECT_FALSE(record.message.empty()) << "no message for " << record.code;
        EXPECT_EQ(record.message, message_for_code(record.code));
    }
    EXPECT_GT(kinds, 1) << type;
}

TEST(CommandErrorTest, EveryKindShowsItsOwnCodeAndTextWhereverItStandsInItsEnum) {
    expect_every_kind<ApiError>("ApiError");
    expect_every_kind<AuthError>("AuthError");
    expect_every_kind<RegistryError>("RegistryError");
    expect_every_kind<DownloadError>("DownloadError");
    expect_every_kind<LaunchError>("LaunchError");
    expect_every_kind<PackageError>("PackageError");
}

TEST(CommandErrorTest, RecordSerialisesThreeMembersInOrder) {
    auto record = to_command_error(PackageError::with(PackageError::Kind::MorvaneRunning)).to_json();
    EXPECT_EQ(json::to_text(record),
              R"({"code":"MORVANE_RUNNING","message":"Сначала остановите Morvane кнопкой в лаунчере или )"
              R"(завершите его через значок в трее.","details":"Morvane is running"})");
}

TEST(CommandErrorTest, KnownMessagesAreExact) {
    EXPECT_EQ(message_for_code("LOCAL_STATE_FAILED"), "Не удалось прочитать локальные данные установки.");
    EXPECT_EQ(message_for_code("MORVANE_AUTH_TIMEOUT"),
              "Morvane не ответил на запрос авторизации. Полностью завершите его через трей и повторите "
              "запуск.");
    EXPECT_EQ(message_for_code("INSTALLATION_CANCELLED"), "Установка отменена.");
    EXPECT_EQ(message_for_code("NOT_A_CODE"), "");
}

TEST(ApiErrorTest, DisplayTexts) {
    EXPECT_EQ(ApiError::invalid_url().display(), "invalid API URL");
    EXPECT_EQ(ApiError::http_status(422, "{}").display(), "API returned HTTP 422 Unprocessable Entity: {}");
    EXPECT_EQ(ApiError::http_status(599, "x").display(), "API returned HTTP 599 <unknown status code>: x");
}

TEST(DownloadErrorTest, NestedErrorsKeepTheirOwnText) {
    RegistryError busy{RegistryError::Kind::Database, "database is locked"};
    EXPECT_EQ(DownloadError::from(busy).display(), "local database operation failed: database is locked");
    EXPECT_EQ(LauncherError(DownloadError::from(busy)).code(), "DOWNLOAD_FAILED");
    DownloadError status{DownloadError::Kind::HttpStatus, {}, 404, 0, 0, {}, {}};
    EXPECT_EQ(status.display(), "download returned HTTP 404 Not Found");
}

}  // namespace
}  // namespace morvane
