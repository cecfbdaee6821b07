#include "commands/catalog_commands.hpp"

#include "catalog/catalog.hpp"

namespace morvane {

void register_catalog_commands(Dispatcher& dispatcher) {
    dispatcher.add("get_catalog", [](const ArgReader&, CommandContext) -> std::expected<Task, std::string> {
        return Task([] {
            auto http = ApiClient::create();
            if (!http) return Answer::text(http.error().display());
            auto registry = Registry::open();
            if (!registry) return Answer::text(registry.error().display());
            auto installed = registry->list_installed();
            if (!installed) return Answer::text(installed.error().display());
            auto catalog = build_catalog(*http, *installed);
            if (!catalog) return Answer::text(catalog.error());
            return Answer::success(std::move(*catalog));
        });
    });
}

}  // namespace morvane
