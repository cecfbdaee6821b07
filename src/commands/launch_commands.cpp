/*
 * Connects three product commands to the functions that start a product, report its runtime and
 * stop it. Each handler reads productId while building its task, so a bad argument fails before
 * there is a task to run. The tasks share the launch state held in the command context, and their
 * failures are answered as records, not as plain text.
 */
#include "commands/launch_commands.hpp"

#include "core/try.hpp"
#include "ipc/launch.hpp"
#include "ipc/runtime.hpp"

namespace morvane {

void register_launch_commands(Dispatcher& dispatcher) {
    dispatcher.add("launch_product", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(product_id, args.string("productId"));
        return Task([context, product_id = std::move(*product_id)] {
            auto launched = launch_product(context.state.auth, context.state.morvane, product_id);
            // Starting yields no data, so success carries null; the error is passed on whole for
            // the record.
            return launched ? Answer::success(nullptr) : Answer::record(launched.error());
        });
    });
    dispatcher.add("product_runtime", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(product_id, args.string("productId"));
        return Task([context, product_id = std::move(*product_id)] {
            auto runtime = product_runtime(context.state.morvane, product_id);
            return runtime ? Answer::success(runtime->to_json()) : Answer::record(runtime.error());
        });
    });
    dispatcher.add("stop_product", [](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(product_id, args.string("productId"));
        return Task([context, product_id = std::move(*product_id)] {
            auto stopped = stop_product(context.state.morvane, product_id);
            return stopped ? Answer::success(nullptr) : Answer::record(stopped.error());
        });
    });
}

}  // namespace morvane
