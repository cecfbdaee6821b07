#include "commands/commands.hpp"

#include "commands/account_commands.hpp"
#include "commands/product_commands.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

using Failures = FailureStyle;

// Arguments are decoded before the task starts, so a rejection never runs
// anything; the handler's failure is answered in the command's style.
template <class Args>
CommandEntry command(std::string name, Failures failures, std::expected<Args, std::string> (*decode)(const ArgReader&),
                     std::expected<Json, LauncherError> (*handle)(CommandContext, const Args&)) {
    Prepare prepare = [failures, decode, handle](const ArgReader& args,
                                                 CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(decoded, decode(args));
        return Task([failures, handle, context, decoded = std::move(*decoded)] {
            auto answer = handle(context, decoded);
            return answer ? Answer::success(std::move(*answer)) : Answer::failure(std::move(answer).error(), failures);
        });
    };
    return CommandEntry{std::move(name), failures, std::move(prepare)};
}

CommandEntry command(std::string name, Failures failures,
                     std::expected<Json, LauncherError> (*handle)(CommandContext)) {
    Prepare prepare = [failures, handle](const ArgReader&, CommandContext context) -> std::expected<Task, std::string> {
        return Task([failures, handle, context] {
            auto answer = handle(context);
            return answer ? Answer::success(std::move(*answer)) : Answer::failure(std::move(answer).error(), failures);
        });
    };
    return CommandEntry{std::move(name), failures, std::move(prepare)};
}

template <class Request>
std::expected<Request, std::string> request(const ArgReader& args) {
    return args.get("request", Request::from_interface);
}

std::expected<InstallRequest, std::string> install_request(const ArgReader& args) {
    return args.get("request", products::install_request_from_interface);
}

std::expected<std::string, std::string> product_id(const ArgReader& args) { return args.string("productId"); }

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
    MORVANE_TRY(id, args.string("productId"));
    MORVANE_TRY(directory, args.string("directory"));
    return products::RelocateRequest{std::move(*id), std::move(*directory)};
}

std::expected<bool, std::string> every_archive(const ArgReader& args) { return args.get("all", json::as_bool); }

std::expected<std::vector<std::string>, std::string> product_ids(const ArgReader& args) {
    return args.get("productIds", text_list);
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table{
        command("auth_restore", Failures::Text, account::restore),
        command("auth_login", Failures::Text, request<LoginRequest>, account::login),
        command("auth_refresh_session", Failures::Text, account::refresh_session),
        command("auth_logout", Failures::Text, account::logout),
        command("auth_refresh_profile", Failures::Text, account::refresh_profile),
        command("auth_update_profile", Failures::Text, request<UpdateProfileRequest>, account::update_profile),
        command("auth_change_password", Failures::Text, request<ChangePasswordRequest>, account::change_password),
        command("get_catalog", Failures::Text, products::catalog),
        command("download_product", Failures::Text, request<products::DownloadRequest>, products::download),
        command("install_product", Failures::Record, install_request, products::install),
        command("cancel_installation", Failures::Record, product_id, products::cancel_installation),
        command("uninstall_product", Failures::Record, product_id, products::uninstall),
        command("launch_product", Failures::Record, product_id, products::launch),
        command("product_runtime", Failures::Record, product_id, products::runtime),
        command("stop_product", Failures::Record, product_id, products::stop),
        command("verify_installations", Failures::Record, product_ids, products::verify),
        command("repair_product", Failures::Record, product_id, products::repair),
        command("relocate_installation", Failures::Record, relocate_request, products::relocate),
        command("list_cache", Failures::Record, products::list_cache),
        command("prune_cache", Failures::Record, every_archive, products::prune_cache),
    };
    return table;
}

void register_commands(Dispatcher& dispatcher) {
    for (const auto& entry : command_table()) dispatcher.add(entry.name, entry.prepare);
}

}  // namespace morvane
