#include "packages/in_use.hpp"

#include "core/paths.hpp"
#include "core/try.hpp"
#include "packages/installed_tree.hpp"
#include "platform/file_use.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace morvane {

namespace fs = std::filesystem;

namespace {

struct Files {
    std::vector<fs::path> paths;
    std::vector<const std::string*> stored;
};

Files below(const fs::path& root, const std::vector<std::string>& stored) {
    Files files;
    for (const auto& file : stored) {
        auto names = recorded_names(file);
        if (!names) continue;
        fs::path path = root;
        for (const auto& name : *names) path /= path_from_text(name);
        files.paths.push_back(std::move(path));
        files.stored.push_back(&file);
    }
    return files;
}

}  // namespace

std::expected<void, PackageError> refuse_if_in_use(std::string_view slug, const fs::path& folder,
                                                   const std::vector<std::string>& deleted,
                                                   const std::vector<std::string>& renamed_aside) {
    MORVANE_TRY(kind, file_step(platform::node_kind(folder)));
    if (*kind == platform::NodeKind::Missing) return {};
    // A folder that does not resolve is the operation's own to refuse.
    auto resolved = platform::canonical(folder);
    if (!resolved) return {};
    if (auto running = platform::find_process_running_from(*resolved))
        return std::unexpected(PackageError::in_use(
            slug, path_text(running->executable) + " runs as process " + std::to_string(running->process_id)));

    const Files going = below(*resolved, deleted);
    const Files moving = below(*resolved, renamed_aside);
    for (const Files* files : {&going, &moving}) {
        auto held = platform::first_held_open(files->paths);
        if (!held) continue;
        for (std::size_t i = 0; i < files->paths.size(); ++i) {
            if (files->paths[i] == *held)
                return std::unexpected(
                    PackageError::in_use(slug, *files->stored[i] + " is held open by another program"));
        }
    }
    if (auto program = platform::program_using(going.paths))
        return std::unexpected(PackageError::in_use(slug, "its files are used by " + *program));
    return {};
}

}  // namespace morvane
