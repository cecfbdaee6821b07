// The product commands' work; their names and arguments are in the command table.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/command_error.hpp"
#include "packages/install.hpp"

namespace morvane::products {

struct DownloadRequest {
    std::string product_id;
    std::string product_identifier;
    // Empty when the interface named no version; download passes it on unchanged.
    std::optional<std::string> version;

    static std::expected<DownloadRequest, std::string> from_interface(const Json& value);
};

// Fails with a text for the interface when the value is not an object or lacks productId,
// productIdentifier or version.
std::expected<InstallRequest, std::string> install_request_from_interface(const Json& value);

// The product and the folder its installation's files are in now.
struct RelocateRequest {
    std::string product_id;
    std::string directory;
};

std::expected<Json, LauncherError> catalog(CommandContext context);
std::expected<Json, LauncherError> download(CommandContext context, const DownloadRequest& request);
std::expected<Json, LauncherError> install(CommandContext context, const InstallRequest& request);
// Stops the product's installations running in this process and answers
// once they have ended.
std::expected<Json, LauncherError> cancel_installation(CommandContext context, const std::string& product_id);
std::expected<Json, LauncherError> uninstall(CommandContext context, const std::string& product_id);
std::expected<Json, LauncherError> launch(CommandContext context, const std::string& product_id);
std::expected<Json, LauncherError> runtime(CommandContext context, const std::string& product_id);
std::expected<Json, LauncherError> stop(CommandContext context, const std::string& product_id);
// The products named, or every installed one when none is: an array of
// verification reports, in the given order or by slug.
std::expected<Json, LauncherError> verify(CommandContext context, const std::vector<std::string>& product_ids);
std::expected<Json, LauncherError> repair(CommandContext context, const std::string& product_id);
std::expected<Json, LauncherError> relocate(CommandContext context, const RelocateRequest& request);
std::expected<Json, LauncherError> list_cache(CommandContext context);
// Every archive with `all`, else those no installed version uses.
std::expected<Json, LauncherError> prune_cache(CommandContext context, const bool& all);

}  // namespace morvane::products
