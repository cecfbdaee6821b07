/*
 * Gives the launcher's errors two forms: an English text with the technical detail, built by the
 * display methods, and a code that selects a Russian message for the user. LauncherError holds one
 * of the other error types in a variant, so its display and code pass the work to whichever it
 * holds. Local errors take text and code from one table. At the end to_command_error joins code,
 * message and details into the record that to_json writes out.
 */
#include "core/errors.hpp"

#include <array>
#include <utility>

#include "core/http_status.hpp"

namespace morvane {
namespace {

// Both views point at string literals, which live as long as the program, so a view taken from a
// row can be returned freely.
struct CodeMessage {
    std::string_view code;
    std::string_view message;
};

// Has a row for each code that LaunchError::code, LauncherError::code and kLocalTable produce. A
// code added there needs a row here, otherwise message_for_code finds nothing and the user gets an
// empty message.
constexpr std::array kCodeTable{
    CodeMessage{"API_REQUEST_FAILED", "Сервис Morvane временно недоступен. Повторите попытку позже."},
    CodeMessage{"DOWNLOAD_FAILED",
                "Не удалось загрузить пакет. Проверьте подключение и повторите попытку."},
    CodeMessage{"LOCAL_STATE_FAILED", "Не удалось прочитать локальные данные установки."},
    CodeMessage{"MORVANE_AUTH_API_FAILED", "Сервис авторизации Morvane временно недоступен."},
    CodeMessage{"MORVANE_IPC_UNAVAILABLE", "Не удалось создать защищённый канал связи с Morvane."},
    CodeMessage{"MORVANE_START_FAILED", "Не удалось запустить Morvane. Проверьте установку продукта."},
    CodeMessage{"MORVANE_AUTH_TIMEOUT",
                "Morvane не ответил на запрос авторизации. Полностью завершите его через трей и "
                "повторите запуск."},
    CodeMessage{"MORVANE_PROCESS_MISMATCH",
                "Ответ получен от другого процесса Morvane. Полностью завершите Morvane через трей и "
                "повторите запуск."},
    CodeMessage{"MORVANE_PROTOCOL_MISMATCH",
                "Не удалось завершить обмен данными между лаунчером и Morvane. Повторите запуск и "
                "сообщите разработчикам причину ошибки."},
    CodeMessage{"MORVANE_AUTH_REJECTED",
                "Morvane отклонил авторизацию лаунчера. Полностью завершите Morvane и повторите "
                "запуск."},
    CodeMessage{"MORVANE_STOP_FAILED", "Не удалось остановить Morvane. Завершите его через значок в трее."},
    CodeMessage{"PACKAGE_METADATA_INVALID", "Пакет не прошёл проверку метаданных."},
    CodeMessage{"INSTALL_DIRECTORY_REQUIRED", "Выберите папку установки."},
    CodeMessage{"INSTALL_DIRECTORY_MISSING", "Выбранная папка установки недоступна."},
    CodeMessage{"PACKAGE_SECURITY_CHECK_FAILED", "Пакет не прошёл проверку безопасности."},
    CodeMessage{"INSTALL_TARGET_EXISTS", "В папке установки уже есть конфликтующие файлы."},
    CodeMessage{"EXECUTABLE_UNAVAILABLE", "Исполняемый файл продукта не найден. Переустановите продукт."},
    CodeMessage{"PRODUCT_NOT_INSTALLED", "Продукт не установлен."},
    CodeMessage{"AUTHENTICATION_REQUIRED", "Войдите в аккаунт и повторите действие."},
    CodeMessage{"MORVANE_RUNNING",
                "Сначала остановите Morvane кнопкой в лаунчере или завершите его через значок в трее."},
    CodeMessage{"LOCAL_OPERATION_FAILED",
                "Не удалось выполнить локальную операцию. Проверьте доступ к файлам и повторите "
                "попытку."},
};

// One row gives a local error both its technical text and its code, so the two cannot drift apart
// in separate switches.
struct LocalRow {
    LocalKind kind;
    std::string_view text;  // fixed text, or the prefix before the reason
    // When false, the reason in the error is left out of the text, even if one was given.
    bool has_reason;
    std::string_view code;
};

// Several kinds may share a code: UnsafeZipEntry, TooManyEntries and ZipTooLarge all show the user
// the same security message, while their texts keep them apart in the details. Each LocalKind in
// use needs a row, because local_row has no fallback. Texts with a reason end in a colon and a
// space, since the reason is appended directly.
constexpr std::array kLocalTable{
    LocalRow{LocalKind::AppDirectory, "cannot resolve application directory: ", true,
             "LOCAL_OPERATION_FAILED"},
    LocalRow{LocalKind::FileOperation, "file operation failed: ", true, "LOCAL_OPERATION_FAILED"},
    LocalRow{LocalKind::Zip, "ZIP operation failed: ", true, "LOCAL_OPERATION_FAILED"},
    LocalRow{LocalKind::InstallationTask, "installation task failed: ", true,
             "LOCAL_OPERATION_FAILED"},
    LocalRow{LocalKind::MetadataMismatch, "package metadata does not match the authorized artifact",
             false, "PACKAGE_METADATA_INVALID"},
    LocalRow{LocalKind::UnsupportedManifest, "unsupported package manifest", false,
             "PACKAGE_METADATA_INVALID"},
    LocalRow{LocalKind::InstallDirectoryRequired, "choose the game installation directory", false,
             "INSTALL_DIRECTORY_REQUIRED"},
    LocalRow{LocalKind::InstallDirectoryMissing, "selected installation directory does not exist",
             false, "INSTALL_DIRECTORY_MISSING"},
    LocalRow{LocalKind::UnsafeMetadataPath, "unsafe relative path in package metadata: ", true,
             "PACKAGE_SECURITY_CHECK_FAILED"},
    LocalRow{LocalKind::UnsafeZipEntry, "unsafe ZIP entry: ", true, "PACKAGE_SECURITY_CHECK_FAILED"},
    LocalRow{LocalKind::TooManyEntries, "ZIP contains too many entries", false,
             "PACKAGE_SECURITY_CHECK_FAILED"},
    LocalRow{LocalKind::ZipTooLarge, "ZIP expands beyond the permitted size", false,
             "PACKAGE_SECURITY_CHECK_FAILED"},
    LocalRow{LocalKind::TargetExists, "installation target already exists", false,
             "INSTALL_TARGET_EXISTS"},
    LocalRow{LocalKind::ExecutableMissing, "configured executable is missing from the package", false,
             "EXECUTABLE_UNAVAILABLE"},
    LocalRow{LocalKind::ExecutableUnavailable, "installed executable is unavailable", false,
             "EXECUTABLE_UNAVAILABLE"},
    LocalRow{LocalKind::NotInstalled, "product is not installed", false, "PRODUCT_NOT_INSTALLED"},
    LocalRow{LocalKind::AuthenticationRequired, "authentication is required to launch this product",
             false, "AUTHENTICATION_REQUIRED"},
    LocalRow{LocalKind::MorvaneRunning, "Morvane is running", false, "MORVANE_RUNNING"},
    LocalRow{LocalKind::NotifyFailed, "failed to notify the interface: ", true,
             "LOCAL_OPERATION_FAILED"},
};

// A linear search; the first row with the kind wins, so a second row for the same kind would have
// no effect. The reference stays valid because the table is static.
const LocalRow& local_row(LocalKind kind) {
    for (const auto& row : kLocalTable) {
        if (row.kind == kind) return row;
    }
    // Reaching this is undefined behaviour, not an error that can be caught, so the table has to
    // cover the kinds passed in.
    std::unreachable();
}

// Merges several lambdas into one object with an overloaded call operator, so that std::visit
// picks the handler by the type held in the variant.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang before 17 does not deduce an aggregate's arguments without it.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The switch has no default, which lets a compiler warn when a new kind is not handled. The same
// holds for the other switches over kind in this file.
std::string ApiError::display() const {
    switch (kind) {
        case Kind::InvalidUrl:
            return "invalid API URL";
        case Kind::RequestFailed:
            return "API request failed: " + description;
        case Kind::HttpStatus:
            // Both the status and the description are shown here, unlike a download's HttpStatus,
            // which has the status alone.
            return "API returned HTTP " + status_text(status) + ": " + description;
    }
    std::unreachable();
}

std::string RegistryError::display() const {
    switch (kind) {
        case Kind::DataDirectory:
            return "cannot resolve application data directory: " + reason;
        case Kind::DirectoryCreation:
            return "cannot prepare local database directory: " + reason;
        case Kind::Database:
            return "local database operation failed: " + reason;
        case Kind::BackgroundTask:
            return "local database task failed: " + reason;
    }
    std::unreachable();
}

// Sets the kind together with the matching payload. An error with kind Api but no payload would
// display as an empty string, so this is the way to wrap an API error.
DownloadError DownloadError::from(ApiError e) {
    DownloadError d;
    d.kind = Kind::Api;
    d.api = std::move(e);
    return d;
}

// The counterpart for registry errors: display reads the registry member for this kind, so both
// are set together.
DownloadError DownloadError::from(RegistryError e) {
    DownloadError d;
    d.kind = Kind::Registry;
    d.registry = std::move(e);
    return d;
}

std::string DownloadError::display() const {
    switch (kind) {
        case Kind::Api:
            // The wrapped error's text is used without a prefix, so the details read the same as
            // if the API error had been reported directly. The check keeps an unset payload from
            // being dereferenced.
            return api ? api->display() : std::string{};
        case Kind::RequestFailed:
            return "download request failed: " + reason;
        case Kind::CacheDirectory:
            return "cannot access launcher cache directory: " + reason;
        case Kind::FileOperation:
            return "file operation failed: " + reason;
        case Kind::HttpStatus:
            return "download returned HTTP " + status_text(status);
        case Kind::TooLarge:
            return "download is larger than the authorized size";
        case Kind::SizeMismatch:
            // With 100 bytes expected and 90 received this ends in "expected 100, received 90".
            return "download size mismatch: expected " + std::to_string(expected) + ", received " +
                   std::to_string(received);
        case Kind::ChecksumMismatch:
            return "download checksum mismatch";
        case Kind::InvalidChecksum:
            return "API returned an invalid SHA-256 checksum";
        case Kind::PathNotUnicode:
            return "download path is not valid Unicode";
        case Kind::NotifyFailed:
            return "failed to notify the interface: " + reason;
        case Kind::Registry:
            return registry ? registry->display() : std::string{};
    }
    std::unreachable();
}

// The part that reason plays depends on the kind: for AuthTimeout it names what was going on when
// time ran out, for ProtocolMismatch the place of the error with description as the detail, and
// for the channel, start and stop failures it is the cause.
std::string LaunchError::display() const {
    switch (kind) {
        case Kind::AuthApi:
            return api ? api->display() : std::string{};
        case Kind::ChannelUnavailable:
            return "cannot create the protected Morvane IPC channel: " + reason;
        case Kind::StartFailed:
            return "cannot start Morvane: " + reason;
        case Kind::AuthTimeout:
            return "Morvane authentication timed out during " + reason;
        case Kind::ProcessMismatch:
            return "Morvane IPC client identity does not match the expected process";
        case Kind::ProtocolMismatch:
            return "invalid Morvane authentication protocol at " + reason + ": " + description;
        case Kind::AuthRejected:
            return "Morvane rejected launcher authentication";
        case Kind::StopFailed:
            return "cannot stop Morvane: " + reason;
    }
    std::unreachable();
}

// Each kind has a code of its own. An API failure during launch authentication gives
// MORVANE_AUTH_API_FAILED, not the general API_REQUEST_FAILED, so the user is told that the
// authorization service is the trouble.
std::string_view LaunchError::code() const {
    switch (kind) {
        case Kind::AuthApi:
            return "MORVANE_AUTH_API_FAILED";
        case Kind::ChannelUnavailable:
            return "MORVANE_IPC_UNAVAILABLE";
        case Kind::StartFailed:
            return "MORVANE_START_FAILED";
        case Kind::AuthTimeout:
            return "MORVANE_AUTH_TIMEOUT";
        case Kind::ProcessMismatch:
            return "MORVANE_PROCESS_MISMATCH";
        case Kind::ProtocolMismatch:
            return "MORVANE_PROTOCOL_MISMATCH";
        case Kind::AuthRejected:
            return "MORVANE_AUTH_REJECTED";
        case Kind::StopFailed:
            return "MORVANE_STOP_FAILED";
    }
    std::unreachable();
}

// The generic lambda serves the types that have their own display method. LocalError has none used
// here, and its exact overload is preferred over the template.
std::string LauncherError::display() const {
    return std::visit(Overloaded{
                          [](const LocalError& e) {
                              const auto& row = local_row(e.kind);
                              // Copied from the view into a string because the reason may have to
                              // be appended. FileOperation with reason "disk full" gives "file
                              // operation failed: disk full".
                              std::string text(row.text);
                              if (row.has_reason) text += e.reason;
                              return text;
                          },
                          [](const auto& nested) { return nested.display(); },
                      },
                      value_);
}

// There is no generic handler here, so a type added to the variant does not compile until it is
// given a code. The outer type decides: an API error wrapped in a DownloadError gives
// DOWNLOAD_FAILED, although its text is the API's.
std::string_view LauncherError::code() const {
    return std::visit(Overloaded{
                          [](const ApiError&) -> std::string_view { return "API_REQUEST_FAILED"; },
                          [](const DownloadError&) -> std::string_view { return "DOWNLOAD_FAILED"; },
                          [](const RegistryError&) -> std::string_view { return "LOCAL_STATE_FAILED"; },
                          [](const LaunchError& e) { return e.code(); },
                          [](const LocalError& e) { return local_row(e.kind).code; },
                      },
                      value_);
}

// Compares codes exactly, including case, and returns an empty view when none matches.
std::string_view message_for_code(std::string_view code) {
    for (const auto& row : kCodeTable) {
        if (row.code == code) return row.message;
    }
    return {};
}

// For a local NotInstalled error the code is PRODUCT_NOT_INSTALLED, the message is the Russian
// text from kCodeTable, and the details are "product is not installed". The views are copied into
// strings, so the result does not depend on the error that was passed in.
CommandError to_command_error(const LauncherError& error) {
    auto code = error.code();
    return CommandError{std::string(code), std::string(message_for_code(code)), error.display()};
}

// The three keys are written every time, so a reader finds message present even when it is empty.
Json CommandError::to_json() const {
    Json record = Json::object();
    record["code"] = code;
    record["message"] = message;
    record["details"] = details;
    return record;
}

}  // namespace morvane
