#include "commands/command_error.hpp"

#include <array>
#include <utility>

namespace morvane {
namespace {

struct CodeMessage {
    std::string_view code;
    std::string_view message;
};

constexpr std::array kCodeTable{
    CodeMessage{"API_REQUEST_FAILED", "Сервис Morvane временно недоступен. Повторите попытку позже."},
    CodeMessage{"DOWNLOAD_FAILED", "Не удалось загрузить пакет. Проверьте подключение и повторите попытку."},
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

std::string_view code_of(const ApiError&) { return "API_REQUEST_FAILED"; }
// The account commands answer these as texts; a record of one would mean
// the player has no session to act with.
std::string_view code_of(const AuthError&) { return "AUTHENTICATION_REQUIRED"; }
std::string_view code_of(const DownloadError&) { return "DOWNLOAD_FAILED"; }
std::string_view code_of(const RegistryError&) { return "LOCAL_STATE_FAILED"; }

std::string_view code_of(const LaunchError& error) {
    using Kind = LaunchError::Kind;
    switch (error.kind) {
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
        case Kind::ExecutableUnavailable:
            return "EXECUTABLE_UNAVAILABLE";
        case Kind::AuthenticationRequired:
            return "AUTHENTICATION_REQUIRED";
        case Kind::NotInstalled:
            return "PRODUCT_NOT_INSTALLED";
        case Kind::FileOperation:
            return "LOCAL_OPERATION_FAILED";
    }
    std::unreachable();
}

std::string_view code_of(const PackageError& error) {
    using Kind = PackageError::Kind;
    switch (error.kind) {
        case Kind::AppDirectory:
        case Kind::FileOperation:
        case Kind::Zip:
        case Kind::InstallationTask:
        case Kind::NotifyFailed:
            return "LOCAL_OPERATION_FAILED";
        case Kind::MetadataMismatch:
        case Kind::UnsupportedManifest:
            return "PACKAGE_METADATA_INVALID";
        case Kind::InstallDirectoryRequired:
            return "INSTALL_DIRECTORY_REQUIRED";
        case Kind::InstallDirectoryMissing:
            return "INSTALL_DIRECTORY_MISSING";
        case Kind::UnsafeMetadataPath:
        case Kind::UnsafeZipEntry:
        case Kind::TooManyEntries:
        case Kind::ZipTooLarge:
            return "PACKAGE_SECURITY_CHECK_FAILED";
        case Kind::TargetExists:
            return "INSTALL_TARGET_EXISTS";
        case Kind::ExecutableMissing:
            return "EXECUTABLE_UNAVAILABLE";
        case Kind::NotInstalled:
            return "PRODUCT_NOT_INSTALLED";
        case Kind::MorvaneRunning:
            return "MORVANE_RUNNING";
    }
    std::unreachable();
}

}  // namespace

std::string_view LauncherError::code() const {
    return std::visit([](const auto& error) { return code_of(error); }, value());
}

std::string_view message_for_code(std::string_view code) {
    for (const auto& row : kCodeTable) {
        if (row.code == code) return row.message;
    }
    return {};
}

CommandError to_command_error(const LauncherError& error) {
    auto code = error.code();
    return CommandError{std::string(code), std::string(message_for_code(code)), error.display()};
}

Json CommandError::to_json() const {
    Json record = Json::object();
    record["code"] = code;
    record["message"] = message;
    record["details"] = details;
    return record;
}

}  // namespace morvane
