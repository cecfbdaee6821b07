// Installing a package archive: whatever the archive, nothing is written
// outside the installation's folder, a failure leaves neither the target nor
// a staging folder, and a success holds exactly the recorded files with the
// recorded sizes and digests and no links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "check.hpp"
#include "core/sha256.hpp"
#include "packages/extraction.hpp"
#include "packages/manifest_checks.hpp"

using namespace morvane;
using morvane::fuzz::check;
namespace fs = std::filesystem;

namespace {

// root/archive.zip, root/area/target and root/outside, which must stay empty.
struct Sandbox {
    fs::path root;

    Sandbox() {
        // Memory-backed when possible: every install ends with a flush.
        const char* shm = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string and holds
        // the real name afterwards.
        std::string pattern = std::string(shm) + "/morvane-fuzz-extract.XXXXXX";
        check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        // Resolving links here gives the later path comparisons a real path to start from.
        root = fs::canonical(pattern);
        fs::create_directory(root / "area");
        fs::create_directory(root / "outside");
    }
    ~Sandbox() {
        // The error_code overload keeps a failed removal from throwing out of a destructor. After
        // a failed check the process aborts, the static sandbox is not destroyed and the folder
        // stays behind.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::string digest_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Sha256 digest;
    char piece[65536];
    while (in) {
        // The last read usually comes up short and sets the stream's fail state, yet gcount()
        // still tells how much arrived. A file of 70000 bytes gives 65536, then 4464, and the loop
        // ends. A file that cannot be opened yields the digest of no data.
        in.read(piece, sizeof piece);
        digest.update(piece, static_cast<std::size_t>(in.gcount()));
    }
    return digest.finish_hex();
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Compares the record with the disk in both directions: first each recorded file is looked up on
// disk, then each entry on disk is looked up in the record. One direction alone would miss extra
// files or missing ones.
void check_installed(const fs::path& target, const StagedInstallation& outcome) {
    check(outcome.placement.target() == target, "the outcome names the requested target");
    std::set<std::string> recorded;
    for (const auto& file : outcome.files) {
        check(safe_relative_path(file.relative_path).has_value(), "recorded paths are safe relative paths");
        // insert() reports false in second for a path already seen, so a duplicate record fails
        // here.
        check(recorded.insert(file.relative_path).second, "each file is recorded once");
        fs::path on_disk = target / file.relative_path;
        struct stat info {};
        // lstat does not follow a link, so a link to a regular file fails this check too.
        check(::lstat(on_disk.c_str(), &info) == 0 && S_ISREG(info.st_mode), "every recorded file is a regular file");
        check(static_cast<std::uint64_t>(info.st_size) == file.size, "a recorded size is the size on disk");
        check(digest_of(on_disk) == file.sha256, "a recorded digest is the digest on disk");
    }
    std::size_t regular = 0;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
        // This has to come before is_regular_file(), which follows links and would accept a link
        // to a file. The iterator does not descend into linked folders by default, so a link is
        // met as an entry itself.
        check(!it->is_symlink(), "an installation holds no links");
        if (it->is_regular_file()) {
            ++regular;
            check(recorded.contains(fs::relative(it->path(), target).generic_string()),
                  "every file on disk is recorded");
        } else {
            check(it->is_directory(), "an installation holds only files and folders");
        }
    }
    check(regular == recorded.size(), "exactly the recorded files are on disk");
    if (outcome.launch_path) {
        struct stat info {};
        // Any one of the three execute bits is enough.
        check(::stat(outcome.launch_path->c_str(), &info) == 0 && (info.st_mode & 0111) != 0,
              "the launch executable is executable");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One sandbox serves every input of the process, so each run must leave area empty for the
    // next.
    static const Sandbox sandbox;
    fs::path archive = sandbox.root / "archive.zip";
    {
        // The inner block closes the stream, which writes out what it still buffers, before the
        // archive is installed.
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        check(out.good(), "the archive can be written");
    }
    fs::path area = sandbox.root / "area";
    fs::path target = area / "target";
    // Half of the inputs also name a launch executable that the seeds contain.
    std::optional<std::string> executable;
    // The parity of the size decides, so the same input takes the same branch each time it is
    // replayed.
    if (size % 2 == 1) executable = "bin/start.sh";

    // Staged, then moved into place and finished as once recorded; a failure
    // is settled as the installer settles it.
    auto outcome = stage_archive(archive, target, "5f0c2a7e-1b3d-4c8e-9a6f-0d2e4b6c8a1f", size, executable);
    if (outcome) {
        auto placed = outcome->placement.place(ConflictPolicy::Fail);
        // The outer value tells that placing worked; the inner one must be empty because no
        // earlier target was there to back up. That holds only because the previous success
        // removed its target.
        check(placed.has_value() && !*placed, "a fresh target is placed without a backup");
        check(outcome->placement.settle(kStateRecorded).has_value(), "a placed installation is finished");
    }

    // These two checks stand outside the branches on the outcome, so they bind successes and
    // failures alike.
    check(fs::is_empty(sandbox.root / "outside"), "nothing is written outside the installation's folder");
    check(names_in(sandbox.root) == std::set<std::string>{"archive.zip", "area", "outside"},
          "nothing is written beside the installation's folder");
    if (outcome) {
        check(names_in(area) == std::set<std::string>{"target"}, "a success leaves only the target");
        check_installed(target, *outcome);
        // Puts area back to empty; otherwise the next accepted archive would meet an existing
        // target under ConflictPolicy::Fail.
        fs::remove_all(target);
    } else {
        check(fs::is_empty(area), "a failure leaves neither the target nor a staging folder");
    }
    return 0;
}
