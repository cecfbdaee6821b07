// The one code table: which interface code each module's failure shows as,
// and the fixed Russian message of every code.
#pragma once

#include <string>
#include <string_view>

#include "api/api_error.hpp"
#include "auth/session.hpp"
#include "core/failure.hpp"
#include "core/json.hpp"
#include "downloads/download_error.hpp"
#include "launch/launch_error.hpp"
#include "packages/package_error.hpp"
#include "registry/registry_error.hpp"

namespace morvane {

// Any failure a command can end with.
class LauncherError : public Failure<ApiError, AuthError, DownloadError, RegistryError, LaunchError, PackageError> {
public:
    using Failure::Failure;

    std::string_view code() const;
    // A failure whose code the interface must see even from a command that
    // otherwise answers texts.
    bool has_own_record() const;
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
