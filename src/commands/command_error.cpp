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
    CodeMessage{"PRODUCT_IN_USE",
                "Файлы продукта заняты запущенной программой. Закройте продукт (и игру, если это "
                "модификация) и повторите попытку."},
    CodeMessage{"INSTALLATION_CANCELLED", "Установка отменена."},
    CodeMessage{"KEYRING_LOCKED",
                "Связка ключей заблокирована, поэтому вход нельзя запомнить. Разблокируйте связку ключей или "
                "войдите без «Запомнить меня»."},
    CodeMessage{"LOCAL_OPERATION_FAILED",
                "Не удалось выполнить локальную операцию. Проверьте доступ к файлам и повторите "
                "попытку."},
};

// Each module's failure kinds by the code they show as; a kind without its
// code does not build.
std::string_view code_of(const ApiError&) { return "API_REQUEST_FAILED"; }

// The account commands answer these as texts; a record of one would mean
// the player has no session to act with.
std::string_view code_of(const AuthError& error) {
    switch (error.kind) {
        case AuthError::Kind::Session:
            return "AUTHENTICATION_REQUIRED";
        case AuthError::Kind::KeyringLocked:
            return "KEYRING_LOCKED";
    }
    std::unreachable();
}

std::string_view code_of(const DownloadError& error) {
    using enum DownloadError::Kind;
    switch (error.kind) {
        case Api:
        case RequestFailed:
        case CacheDirectory:
        case FileOperation:
        case HttpStatus:
        case TooLarge:
        case SizeMismatch:
        case ChecksumMismatch:
        case InvalidChecksum:
        case PathNotUnicode:
        case NotifyFailed:
        case Registry:
            return "DOWNLOAD_FAILED";
        case Cancelled:
            return "INSTALLATION_CANCELLED";
    }
    std::unreachable();
}

std::string_view code_of(const RegistryError&) { return "LOCAL_STATE_FAILED"; }

std::string_view code_of(const LaunchError& error) {
    using enum LaunchError::Kind;
    switch (error.kind) {
        case AuthApi:
            return "MORVANE_AUTH_API_FAILED";
        case ChannelUnavailable:
            return "MORVANE_IPC_UNAVAILABLE";
        case StartFailed:
            return "MORVANE_START_FAILED";
        case AuthTimeout:
            return "MORVANE_AUTH_TIMEOUT";
        case ProcessMismatch:
            return "MORVANE_PROCESS_MISMATCH";
        case ProtocolMismatch:
            return "MORVANE_PROTOCOL_MISMATCH";
        case AuthRejected:
            return "MORVANE_AUTH_REJECTED";
        case StopFailed:
            return "MORVANE_STOP_FAILED";
        case ExecutableUnavailable:
            return "EXECUTABLE_UNAVAILABLE";
        case AuthenticationRequired:
            return "AUTHENTICATION_REQUIRED";
        case NotInstalled:
            return "PRODUCT_NOT_INSTALLED";
        case FileOperation:
            return "LOCAL_OPERATION_FAILED";
    }
    std::unreachable();
}

std::string_view code_of(const PackageError& error) {
    using enum PackageError::Kind;
    switch (error.kind) {
        case AppDirectory:
        case FileOperation:
        case Zip:
        case InstallationTask:
        case NotifyFailed:
        case NotRelocatable:
            return "LOCAL_OPERATION_FAILED";
        case MetadataMismatch:
        case UnsupportedManifest:
            return "PACKAGE_METADATA_INVALID";
        case InstallDirectoryRequired:
            return "INSTALL_DIRECTORY_REQUIRED";
        case InstallDirectoryMissing:
            return "INSTALL_DIRECTORY_MISSING";
        case UnsafeMetadataPath:
        case UnsafeZipEntry:
        case TooManyEntries:
        case ZipTooLarge:
        case RelocationMismatch:
            return "PACKAGE_SECURITY_CHECK_FAILED";
        case TargetExists:
            return "INSTALL_TARGET_EXISTS";
        case ExecutableMissing:
            return "EXECUTABLE_UNAVAILABLE";
        case NotInstalled:
            return "PRODUCT_NOT_INSTALLED";
        case MorvaneRunning:
            return "MORVANE_RUNNING";
        case ProductInUse:
            return "PRODUCT_IN_USE";
        case Cancelled:
            return "INSTALLATION_CANCELLED";
    }
    std::unreachable();
}

}  // namespace

std::string_view LauncherError::code() const {
    return std::visit([](const auto& error) { return code_of(error); }, value());
}

bool LauncherError::has_own_record() const {
    const auto* auth = get_if<AuthError>();
    return auth != nullptr && auth->kind == AuthError::Kind::KeyringLocked;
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

Json CommandError::to_json() const { return Json{{"code", code}, {"message", message}, {"details", details}}; }

}  // namespace morvane
