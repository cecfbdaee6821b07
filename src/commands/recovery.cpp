/*
 * Settles operations left unfinished by an earlier run and turns each one that stays unsettled
 * into a line of text, returning failures as lines too.
 */
#include "commands/recovery.hpp"

#include "packages/operations.hpp"
#include "platform/folders.hpp"
#include "registry/registry.hpp"

namespace morvane {

std::vector<std::string> recover_interrupted_work() {
    auto folders = platform::AppFolders::resolve();
    auto registry = Registry::open_existing(folders);
    if (!registry) return {"interrupted installations could not be looked for: " + registry.error().display()};
    // Opening worked but there is no registry yet, so no operation can have been recorded and
    // there is nothing to report.
    if (!*registry) return {};
    auto unsettled = recover_operations(**registry, folders);
    if (!unsettled) return {"interrupted installations could not be looked for: " + unsettled.error().display()};
    std::vector<std::string> lines;
    for (const auto& [operation, failure] : *unsettled) {
        lines.push_back("an interrupted " + operation.operation + " of " + operation.product_id + " at " +
                        operation.target + " could not be settled: " + failure.display());
    }
    return lines;
}

}  // namespace morvane
