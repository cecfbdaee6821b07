#include "commands/commands.hpp"

#include <utility>

#include "commands/account_commands.hpp"
#include "commands/product_commands.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

// Arguments are decoded before the task starts, so a rejection never runs
// anything; the handler's failure is answered in the style the contract gives
// the command.
template <class Args>
CommandEntry command(Command id, std::expected<Args, std::string> (*decode)(const ArgReader&),
                     std::expected<Json, LauncherError> (*handle)(CommandContext, const Args&)) {
    FailureStyle failures = command_terms(id).failures;
    Prepare prepare = [failures, decode, handle](const ArgReader& args,
                                                 CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(decoded, decode(args));
        return Task([failures, handle, context, decoded = std::move(*decoded)] {
            auto answer = handle(context, decoded);
            return answer ? Answer::success(std::move(*answer)) : Answer::failure(std::move(answer).error(), failures);
        });
    };
    return CommandEntry{command_name(id), std::move(prepare)};
}

CommandEntry command(Command id, std::expected<Json, LauncherError> (*handle)(CommandContext)) {
    FailureStyle failures = command_terms(id).failures;
    Prepare prepare = [failures, handle](const ArgReader&, CommandContext context) -> std::expected<Task, std::string> {
        return Task([failures, handle, context] {
            auto answer = handle(context);
            return answer ? Answer::success(std::move(*answer)) : Answer::failure(std::move(answer).error(), failures);
        });
    };
    return CommandEntry{command_name(id), std::move(prepare)};
}

template <class Request>
std::expected<Request, std::string> request(const ArgReader& args) {
    return args.get(command_arg::request, Request::from_interface);
}

std::expected<InstallRequest, std::string> install_request(const ArgReader& args) {
    return args.get(command_arg::request, products::install_request_from_interface);
}

std::expected<std::string, std::string> product_id(const ArgReader& args) {
    return args.string(command_arg::productId);
}

std::expected<std::vector<std::string>, std::string> text_list(const Json& value) {
    if (!value.is_array()) return std::unexpected("expected an array of strings");
    std::vector<std::string> texts;
    for (const auto& item : value) {
        MORVANE_TRY(text, json::as_string(item));
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::expected<products::RelocateRequest, std::string> relocate_request(const ArgReader& args) {
    MORVANE_TRY(id, args.string(command_arg::productId));
    MORVANE_TRY(directory, args.string(command_arg::directory));
    return products::RelocateRequest{std::move(*id), std::move(*directory)};
}

std::expected<bool, std::string> every_archive(const ArgReader& args) {
    return args.get(command_arg::all, json::as_bool);
}

std::expected<std::vector<std::string>, std::string> product_ids(const ArgReader& args) {
    return args.get(command_arg::productIds, text_list);
}

// The contract names the commands and their failure styles; this says what
// runs each. A command of the contract without its case here, or a case the
// contract does not name, does not compile (-Werror=switch).
CommandEntry entry(Command id) {
    switch (id) {
        case Command::auth_restore:
            return command(id, account::restore);
        case Command::auth_login:
            return command(id, request<LoginRequest>, account::login);
        case Command::auth_refresh_session:
            return command(id, account::refresh_session);
        case Command::auth_logout:
            return command(id, account::logout);
        case Command::auth_refresh_profile:
            return command(id, account::refresh_profile);
        case Command::auth_update_profile:
            return command(id, request<UpdateProfileRequest>, account::update_profile);
        case Command::auth_change_password:
            return command(id, request<ChangePasswordRequest>, account::change_password);
        case Command::get_catalog:
            return command(id, products::catalog);
        case Command::download_product:
            return command(id, request<products::DownloadRequest>, products::download);
        case Command::install_product:
            return command(id, install_request, products::install);
        case Command::cancel_installation:
            return command(id, product_id, products::cancel_installation);
        case Command::uninstall_product:
            return command(id, product_id, products::uninstall);
        case Command::launch_product:
            return command(id, product_id, products::launch);
        case Command::product_runtime:
            return command(id, product_id, products::runtime);
        case Command::stop_product:
            return command(id, product_id, products::stop);
        case Command::verify_installations:
            return command(id, product_ids, products::verify);
        case Command::repair_product:
            return command(id, product_id, products::repair);
        case Command::relocate_installation:
            return command(id, relocate_request, products::relocate);
        case Command::list_cache:
            return command(id, products::list_cache);
        case Command::prune_cache:
            return command(id, every_archive, products::prune_cache);
    }
    std::unreachable();
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = [] {
        std::vector<CommandEntry> entries;
        for (std::size_t i = 0; i < kCommandContract.size(); ++i) entries.push_back(entry(static_cast<Command>(i)));
        return entries;
    }();
    return table;
}

void register_commands(Dispatcher& dispatcher) {
    for (const auto& entry : command_table()) dispatcher.add(std::string(entry.name), entry.prepare);
}

}  // namespace morvane
