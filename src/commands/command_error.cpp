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

std::string_view code_of(const ApiError&) { return "API_REQUEST_FAILED"; }
// The account commands answer these as texts; a record of one would mean
// the player has no session to act with.
std::string_view code_of(const AuthError& error) {
    return error.kind == AuthError::Kind::KeyringLocked ? "KEYRING_LOCKED" : "AUTHENTICATION_REQUIRED";
}
std::string_view code_of(const DownloadError& error) {
    return error.kind == DownloadError::Kind::Cancelled ? "INSTALLATION_CANCELLED" : "DOWNLOAD_FAILED";
}
std::string_view code_of(const RegistryError&) { return "LOCAL_STATE_FAILED"; }

// In the order of LaunchError's kinds.
constexpr std::array<std::string_view, 12> kLaunchCodes{
    "MORVANE_AUTH_API_FAILED",  "MORVANE_IPC_UNAVAILABLE",   "MORVANE_START_FAILED",  "MORVANE_AUTH_TIMEOUT",
    "MORVANE_PROCESS_MISMATCH", "MORVANE_PROTOCOL_MISMATCH", "MORVANE_AUTH_REJECTED", "MORVANE_STOP_FAILED",
    "EXECUTABLE_UNAVAILABLE",   "AUTHENTICATION_REQUIRED",   "PRODUCT_NOT_INSTALLED", "LOCAL_OPERATION_FAILED",
};
static_assert(kLaunchCodes.size() == static_cast<std::size_t>(LaunchError::Kind::FileOperation) + 1);

// In the order of PackageError's kinds.
constexpr std::array<std::string_view, 21> kPackageCodes{
    "LOCAL_OPERATION_FAILED",         // AppDirectory
    "LOCAL_OPERATION_FAILED",         // FileOperation
    "LOCAL_OPERATION_FAILED",         // Zip
    "LOCAL_OPERATION_FAILED",         // InstallationTask
    "PACKAGE_METADATA_INVALID",       // MetadataMismatch
    "PACKAGE_METADATA_INVALID",       // UnsupportedManifest
    "INSTALL_DIRECTORY_REQUIRED",     // InstallDirectoryRequired
    "INSTALL_DIRECTORY_MISSING",      // InstallDirectoryMissing
    "PACKAGE_SECURITY_CHECK_FAILED",  // UnsafeMetadataPath
    "PACKAGE_SECURITY_CHECK_FAILED",  // UnsafeZipEntry
    "PACKAGE_SECURITY_CHECK_FAILED",  // TooManyEntries
    "PACKAGE_SECURITY_CHECK_FAILED",  // ZipTooLarge
    "INSTALL_TARGET_EXISTS",          // TargetExists
    "EXECUTABLE_UNAVAILABLE",         // ExecutableMissing
    "PRODUCT_NOT_INSTALLED",          // NotInstalled
    "MORVANE_RUNNING",                // MorvaneRunning
    "LOCAL_OPERATION_FAILED",         // NotifyFailed
    "LOCAL_OPERATION_FAILED",         // NotRelocatable
    "PACKAGE_SECURITY_CHECK_FAILED",  // RelocationMismatch
    "PRODUCT_IN_USE",                 // ProductInUse
    "INSTALLATION_CANCELLED",         // Cancelled
};
static_assert(kPackageCodes.size() == static_cast<std::size_t>(PackageError::Kind::Cancelled) + 1);

std::string_view code_of(const LaunchError& error) { return kLaunchCodes[static_cast<std::size_t>(error.kind)]; }
std::string_view code_of(const PackageError& error) { return kPackageCodes[static_cast<std::size_t>(error.kind)]; }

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
