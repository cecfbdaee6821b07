#include <gtest/gtest.h>

#include <set>

#include "commands/command_error.hpp"

namespace morvane {
namespace {

struct Row {
    LauncherError error;
    std::string code;
    std::string details;
};

const std::vector<Row>& rows() {
    using K = PackageError::Kind;
    using L = LaunchError::Kind;
    static const std::vector<Row> table = {
        {ApiError::http_status(401, R"({"code":"INVALID_CREDENTIALS"})"), "API_REQUEST_FAILED",
         R"(API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS"})"},
        {DownloadError{DownloadError::Kind::SizeMismatch, {}, 0, 10, 7, {}, {}}, "DOWNLOAD_FAILED",
         "download size mismatch: expected 10, received 7"},
        {RegistryError{RegistryError::Kind::Database, "Query is not read-only"}, "LOCAL_STATE_FAILED",
         "local database operation failed: Query is not read-only"},
        {PackageError::with(K::AppDirectory, "no HOME"), "LOCAL_OPERATION_FAILED",
         "cannot resolve application directory: no HOME"},
        {PackageError::with(K::FileOperation, "Permission denied (os error 13)"), "LOCAL_OPERATION_FAILED",
         "file operation failed: Permission denied (os error 13)"},
        {PackageError::with(K::Zip, "Not a zip archive"), "LOCAL_OPERATION_FAILED",
         "ZIP operation failed: Not a zip archive"},
        {PackageError::with(K::InstallationTask, "cancelled"), "LOCAL_OPERATION_FAILED",
         "installation task failed: cancelled"},
        {PackageError::with(K::MetadataMismatch), "PACKAGE_METADATA_INVALID",
         "package metadata does not match the authorized artifact"},
        {PackageError::with(K::UnsupportedManifest), "PACKAGE_METADATA_INVALID", "unsupported package manifest"},
        {PackageError::with(K::InstallDirectoryRequired), "INSTALL_DIRECTORY_REQUIRED",
         "choose the game installation directory"},
        {PackageError::with(K::InstallDirectoryMissing), "INSTALL_DIRECTORY_MISSING",
         "selected installation directory does not exist"},
        {PackageError::with(K::UnsafeMetadataPath, "../x"), "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: ../x"},
        {PackageError::with(K::UnsafeZipEntry, "a/../../b"), "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe ZIP entry: a/../../b"},
        {PackageError::with(K::TooManyEntries), "PACKAGE_SECURITY_CHECK_FAILED", "ZIP contains too many entries"},
        {PackageError::with(K::ZipTooLarge), "PACKAGE_SECURITY_CHECK_FAILED", "ZIP expands beyond the permitted size"},
        {PackageError::with(K::TargetExists), "INSTALL_TARGET_EXISTS", "installation target already exists"},
        {PackageError::with(K::ExecutableMissing), "EXECUTABLE_UNAVAILABLE",
         "configured executable is missing from the package"},
        {LaunchError::with(L::ExecutableUnavailable), "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable"},
        {PackageError::with(K::NotInstalled), "PRODUCT_NOT_INSTALLED", "product is not installed"},
        {LaunchError::with(L::NotInstalled), "PRODUCT_NOT_INSTALLED", "product is not installed"},
        {LaunchError::with(L::FileOperation, "Permission denied (os error 13)"), "LOCAL_OPERATION_FAILED",
         "file operation failed: Permission denied (os error 13)"},
        {LaunchError::with(L::AuthenticationRequired), "AUTHENTICATION_REQUIRED",
         "authentication is required to launch this product"},
        {PackageError::with(K::MorvaneRunning), "MORVANE_RUNNING", "Morvane is running"},
        {PackageError::with(K::NotifyFailed, "window closed"), "LOCAL_OPERATION_FAILED",
         "failed to notify the interface: window closed"},
        {PackageError::moved_folder("/games/HW/mods/replays", "/mnt/disk2/HW/mods/replays"),
         "PACKAGE_SECURITY_CHECK_FAILED",
         "unsafe relative path in package metadata: /games/HW/mods/replays now resolves to "
         "/mnt/disk2/HW/mods/replays"},
        {PackageError::with(K::NotRelocatable, "it is in the launcher's own folder"), "LOCAL_OPERATION_FAILED",
         "installation cannot be relocated: it is in the launcher's own folder"},
        {PackageError::with(K::RelocationMismatch, "missing replays.cfg"), "PACKAGE_SECURITY_CHECK_FAILED",
         "files in the new folder do not match their record: missing replays.cfg"},
        {PackageError::in_use("replays", "replays.cfg is held open by another program"), "PRODUCT_IN_USE",
         "product replays is in use: replays.cfg is held open by another program"},
        {PackageError::with(K::Cancelled), "INSTALLATION_CANCELLED", "installation cancelled"},
        {DownloadError{DownloadError::Kind::Cancelled, {}, 0, 0, 0, {}, {}}, "INSTALLATION_CANCELLED",
         "download cancelled"},
        {LaunchError::auth_api(ApiError::request_failed("error decoding response body")), "MORVANE_AUTH_API_FAILED",
         "API request failed: error decoding response body"},
        {LaunchError::with(L::ChannelUnavailable, "Address in use (os error 98)"), "MORVANE_IPC_UNAVAILABLE",
         "cannot create the protected Morvane IPC channel: Address in use (os error 98)"},
        {LaunchError::with(L::StartFailed, "Permission denied (os error 13)"), "MORVANE_START_FAILED",
         "cannot start Morvane: Permission denied (os error 13)"},
        {LaunchError::with(L::AuthTimeout, "challenge"), "MORVANE_AUTH_TIMEOUT",
         "Morvane authentication timed out during challenge"},
        {LaunchError::with(L::ProcessMismatch), "MORVANE_PROCESS_MISMATCH",
         "Morvane IPC client identity does not match the expected process"},
        {LaunchError::protocol("challenge", "unsupported protocol version 2"), "MORVANE_PROTOCOL_MISMATCH",
         "invalid Morvane authentication protocol at challenge: unsupported protocol version 2"},
        {LaunchError::with(L::AuthRejected), "MORVANE_AUTH_REJECTED", "Morvane rejected launcher authentication"},
        {LaunchError::with(L::StopFailed, "Operation not permitted (os error 1)"), "MORVANE_STOP_FAILED",
         "cannot stop Morvane: Operation not permitted (os error 1)"},
    };
    return table;
}

TEST(CommandErrorTest, EveryKindConvertsToItsCodeMessageAndDetails) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.details);
        CommandError record = to_command_error(row.error);
        EXPECT_EQ(record.code, row.code);
        EXPECT_EQ(record.details, row.details);
        EXPECT_FALSE(record.message.empty()) << "no message for " << row.code;
        EXPECT_EQ(record.message, message_for_code(row.code));
    }
}

TEST(CommandErrorTest, TableCoversEveryPackageAndLaunchKind) {
    std::set<int> package, launch;
    for (const auto& row : rows()) {
        if (auto* p = row.error.get_if<PackageError>()) package.insert(static_cast<int>(p->kind));
        if (auto* l = row.error.get_if<LaunchError>()) launch.insert(static_cast<int>(l->kind));
    }
    EXPECT_EQ(package.size(), static_cast<std::size_t>(PackageError::Kind::Cancelled) + 1);
    EXPECT_EQ(launch.size(), static_cast<std::size_t>(LaunchError::Kind::FileOperation) + 1);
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
