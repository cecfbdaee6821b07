#include "packages/player_files.hpp"

#include <unordered_set>
#include <vector>

#include "core/try.hpp"
#include "platform/disk_space.hpp"

namespace morvane {
namespace {

using platform::NodeKind;

constexpr std::size_t kCopyPiece = 64 * 1024;

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

class Carrier {
public:
    Carrier(const platform::Folder& staging, const std::vector<std::string>& recorded,
            const std::filesystem::path& space_folder, std::string_view stamp)
        : staging_(staging), recorded_(recorded.begin(), recorded.end()), space_folder_(space_folder), stamp_(stamp) {
        // The folders on the way to a recorded file are the package's; the
        // player's are all the others.
        for (const auto& path : recorded) {
            for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                package_folders_.insert(path.substr(0, slash));
        }
    }

    // `from` is the folder at `from_path` in the previous installation, whose
    // contents go to `to_path` in the staging folder.
    std::expected<void, PackageError> carry(const platform::Folder& from, const std::string& from_path,
                                            const std::string& to_path) {
        MORVANE_TRY(names, file_step(from.names()));
        for (const auto& name : *names) {
            if (name.starts_with(".heronwick-")) continue;
            const std::string source = joined(from_path, name);
            MORVANE_TRY(kind, file_step(from.node_kind(name)));
            switch (*kind) {
                case NodeKind::Missing:  // went away meanwhile
                case NodeKind::Other:
                    break;
                case NodeKind::Directory: {
                    MORVANE_TRY(destination, free_spot(joined(to_path, name), true));
                    const bool player_folder =
                        !package_folders_.contains(source) || *destination != joined(to_path, name);
                    if (player_folder) {
                        MORVANE_TRY_VOID(file_step(staging_.make_directory(*destination)));
                    }
                    MORVANE_TRY(below, file_step(from.open_folder(name)));
                    MORVANE_TRY_VOID(carry(*below, source, *destination));
                    break;
                }
                case NodeKind::File:
                case NodeKind::Link: {
                    if (recorded_.contains(source)) break;
                    MORVANE_TRY(destination, free_spot(joined(to_path, name), false));
                    MORVANE_TRY_VOID(make_parents(*destination));
                    MORVANE_TRY_VOID(place(from, name, *kind, *destination));
                    ++carried_.files;
                    if (*destination != joined(to_path, name)) ++carried_.set_aside;
                    break;
                }
            }
        }
        return {};
    }

    const CarriedFiles& carried() const { return carried_; }

private:
    // The path itself when the staging folder has nothing there (or, for a
    // folder, a folder to merge with); otherwise a name beside it.
    std::expected<std::string, PackageError> free_spot(const std::string& path, bool folder) {
        MORVANE_TRY(there, file_step(staging_.node_kind(path)));
        if (*there == NodeKind::Missing || (folder && *there == NodeKind::Directory)) return path;
        for (int attempt = 1;; ++attempt) {
            std::string beside =
                path + ".player-" + std::string(stamp_) + (attempt == 1 ? "" : "-" + std::to_string(attempt));
            MORVANE_TRY(taken, file_step(staging_.node_kind(beside)));
            if (*taken == NodeKind::Missing) return beside;
        }
    }

    std::expected<void, PackageError> make_parents(const std::string& path) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            MORVANE_TRY_VOID(file_step(staging_.make_directory(path.substr(0, slash))));
        }
        return {};
    }

    std::expected<void, PackageError> place(const platform::Folder& from, const std::string& name, NodeKind kind,
                                            const std::string& destination) {
        if (!copying_) {
            MORVANE_TRY(linked, file_step(from.link_file(name, staging_, destination)));
            if (*linked) return {};
            // The file system keeps one name per file: from here on, copies.
            copying_ = true;
        }
        if (kind == NodeKind::Link)
            return std::unexpected(PackageError::file_operation("cannot keep the link " + destination +
                                                                " where the file system has no hard links"));
        return copy(from, name, destination);
    }

    std::expected<void, PackageError> copy(const platform::Folder& from, const std::string& name,
                                           const std::string& destination) {
        MORVANE_TRY(in, file_step(from.open_for_reading(name)));
        MORVANE_TRY(size, file_step(in->size()));
        MORVANE_TRY_VOID(file_step(platform::check_free_space(space_folder_, *size)));
        MORVANE_TRY(executable, file_step(from.is_executable(name)));
        MORVANE_TRY(out, file_step(staging_.create_file(destination, *executable)));
        std::vector<char> piece(kCopyPiece);
        while (true) {
            MORVANE_TRY(read, file_step(in->read(piece.data(), piece.size())));
            if (*read == 0) break;
            MORVANE_TRY_VOID(file_step(out->write_all(std::string_view(piece.data(), *read))));
        }
        MORVANE_TRY_VOID(file_step(out->close_written()));
        ++carried_.copied;
        return {};
    }

    const platform::Folder& staging_;
    const std::unordered_set<std::string> recorded_;
    const std::filesystem::path& space_folder_;
    std::string_view stamp_;
    std::unordered_set<std::string> package_folders_;
    CarriedFiles carried_;
    bool copying_ = false;
};

}  // namespace

std::expected<CarriedFiles, PackageError> carry_player_files(const platform::Folder& previous,
                                                             const platform::Folder& staging,
                                                             const std::vector<std::string>& recorded,
                                                             const std::filesystem::path& space_folder,
                                                             std::string_view stamp) {
    Carrier carrier(staging, recorded, space_folder, stamp);
    MORVANE_TRY_VOID(carrier.carry(previous, "", ""));
    return carrier.carried();
}

}  // namespace morvane
