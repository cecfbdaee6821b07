/*
 * Handles the command that fetches a product's archive and answers with the artifact's JSON. The
 * request is parsed while the task is being built, so a malformed argument comes back as the
 * handler's own string error, whereas a failure inside the task becomes a text answer. The
 * transfer needs the authorization obtained just before it, and both steps use the one access
 * token read at the start.
 */
#include "commands/download_commands.hpp"

#include "core/try.hpp"
#include "downloads/transfer.hpp"

namespace morvane {
namespace {

struct DownloadRequest {
    std::string product_id;
    std::string product_identifier;
    std::optional<std::string> version;

    static std::expected<DownloadRequest, std::string> from_interface(const Json& value) {
        MORVANE_TRY(r, json::ObjectReader::of(value));
        MORVANE_TRY(product_id, r->string("productId"));
        MORVANE_TRY(identifier, r->string("productIdentifier"));
        MORVANE_TRY(version, r->optional_string("version"));
        return DownloadRequest{*product_id, *identifier, *version};
    }
};

}  // namespace

void register_download_commands(Dispatcher& dispatcher) {
    dispatcher.add("download_product", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(request, args.get("request", DownloadRequest::from_interface));
        // The request is moved into the closure so that the task does not depend on args, a
        // reference parameter of the handler.
        return Task([context, request = std::move(*request)] {
            auto token = context.state.auth.current_access_token();
            auto http = ApiClient::create();
            if (!http) return Answer::text(http.error().display());
            auto authorization = http->authorize_download(request.product_identifier, request.version, token);
            if (!authorization) return Answer::text(authorization.error().display());
            auto artifact = download_artifact(context.events, *http, *authorization, request.product_id, token);
            if (!artifact) return Answer::text(artifact.error().display());
            return Answer::success(artifact->to_json());
        });
    });
}

}  // namespace morvane
