#include "packages/verification.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/installed_tree.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Large reads keep the system calls per byte low; the page cache does the rest.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;
constexpr unsigned kMostThreads = 4;

enum class Finding { Match, Missing, Changed, Unreadable };

// Hands the observer the bytes done so far, from whichever thread comes
// by, at most every 100 ms; the first failure it answers stops everyone.
class SharedProgress {
public:
    SharedProgress(ProgressObserver& observer, std::uint64_t total) : observer_(observer), total_(total) {}

    void add(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

    bool report(bool force = false) {
        std::lock_guard lock(mutex_);
        if (failure_) return false;
        auto now = Clock::now();
        if (!force && now - last_ < 100ms) return true;
        last_ = now;
        std::uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
        if (auto heard = observer_.progress(Progress::checked(done, total_)); !heard) {
            failure_ = PackageError::with(PackageError::Kind::NotifyFailed, heard.error());
            return false;
        }
        return true;
    }

    void fail(PackageError error) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(error);
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return failure_.has_value();
    }
    std::optional<PackageError> failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    ProgressObserver& observer_;
    const std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};
    std::mutex mutex_;
    Clock::time_point last_ = Clock::now();
    std::optional<PackageError> failure_;
};

// Hashes one recorded file. Its recorded size counts towards the progress
// whatever is found, so the bytes done end at the total.
std::expected<Finding, PackageError> check_file(const platform::Folder& root, const InstalledFile& file,
                                                std::vector<char>& buffer, SharedProgress& progress) {
    std::uint64_t counted = 0;
    auto finding = [&](Finding found) {
        progress.add(file.size - counted);
        return found;
    };
    MORVANE_TRY(reached, reach_recorded(root, file.relative_path));
    if (!*reached) return finding(reached->error() == RecordedWay::Missing ? Finding::Missing : Finding::Changed);
    const RecordedSpot& spot = **reached;
    auto kind = spot.folder().node_kind(spot.name());
    if (!kind) return finding(Finding::Unreadable);
    if (*kind == NodeKind::Missing) return finding(Finding::Missing);
    if (*kind != NodeKind::File) return finding(Finding::Changed);
    auto opened = spot.folder().open_for_reading(spot.name());
    if (!opened) return finding(Finding::Unreadable);

    Sha256 digest;
    std::uint64_t size = 0;
    while (true) {
        auto got = opened->read(buffer.data(), buffer.size());
        if (!got) return finding(Finding::Unreadable);
        if (*got == 0) break;
        size = saturating_add(size, *got);
        // Longer than recorded is changed, however it goes on.
        if (size > file.size) return finding(Finding::Changed);
        digest.update(buffer.data(), *got);
        progress.add(*got);
        counted += *got;
        if (!progress.report()) return finding(Finding::Match);
    }
    if (size != file.size || !sha256_equal(digest.finish_hex(), file.sha256)) return finding(Finding::Changed);
    return finding(Finding::Match);
}

// Every file below the folder, links and other non-folders included, as
// paths relative to the root written with "/".
std::expected<void, PackageError> list_present(const platform::Folder& folder, const std::string& prefix,
                                               std::vector<std::string>& found) {
    MORVANE_TRY(names, file_step(folder.names()));
    for (const auto& name : *names) {
        MORVANE_TRY(kind, file_step(folder.node_kind(name)));
        if (*kind == NodeKind::Missing) continue;
        std::string relative = prefix + name;
        if (*kind == NodeKind::Directory) {
            MORVANE_TRY(below, file_step(folder.open_folder(name)));
            MORVANE_TRY_VOID(list_present(*below, relative + "/", found));
        } else {
            found.push_back(std::move(relative));
        }
    }
    return {};
}

std::vector<Finding> hash_all(const platform::Folder& root, const std::vector<InstalledFile>& files,
                              SharedProgress& progress) {
    std::vector<Finding> findings(files.size(), Finding::Match);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        try {
            std::vector<char> buffer(kReadPiece);
            while (!progress.stopped()) {
                std::size_t index = next.fetch_add(1);
                if (index >= files.size()) return;
                auto found = check_file(root, files[index], buffer, progress);
                if (!found) {
                    progress.fail(found.error());
                    return;
                }
                findings[index] = *found;
            }
        } catch (const std::exception& failure) {
            progress.fail(PackageError::with(PackageError::Kind::InstallationTask, failure.what()));
        }
    };
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)));
    std::vector<std::jthread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    helpers.clear();
    return findings;
}

}  // namespace

std::expected<VerificationReport, PackageError> verify_installation(const InstalledProduct& product,
                                                                    const std::vector<InstalledFile>& files,
                                                                    const fs::path& apps_directory,
                                                                    ProgressObserver& observer) {
    VerificationReport report{product.product_id, product.version, {}, {}, {}, {}};
    std::uint64_t total = 0;
    for (const auto& file : files) total = saturating_add(total, file.size);
    SharedProgress progress(observer, total);
    if (!progress.report(true)) return std::unexpected(*progress.failure());

    const fs::path root_path = path_from_text(product.installation_path);
    MORVANE_TRY(kind, file_step(platform::node_kind(root_path)));
    if (*kind == NodeKind::Missing) {
        for (const auto& file : files) report.missing.push_back(file.relative_path);
    } else {
        if (*kind != NodeKind::Directory) return std::unexpected(refused_folder(root_path));
        auto root = platform::Folder::open_without_links(root_path);
        if (!root) return std::unexpected(refused_folder(root_path));
        auto findings = hash_all(*root, files, progress);
        if (auto failure = progress.failure()) return std::unexpected(*failure);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& path = files[i].relative_path;
            if (findings[i] == Finding::Missing) report.missing.push_back(path);
            if (findings[i] == Finding::Changed) report.changed.push_back(path);
            if (findings[i] == Finding::Unreadable) report.unreadable.push_back(path);
        }
        MORVANE_TRY(managed, is_managed_installation(root_path, apps_directory, product.slug, product.version));
        if (*managed) {
            std::vector<std::string> present;
            MORVANE_TRY_VOID(list_present(*root, "", present));
            std::unordered_set<std::string> recorded;
            for (const auto& file : files) recorded.insert(file.relative_path);
            for (auto& path : present) {
                if (!recorded.contains(path)) report.extra.push_back(std::move(path));
            }
            std::sort(report.extra.begin(), report.extra.end());
        }
    }
    if (!progress.report(true)) return std::unexpected(*progress.failure());
    return report;
}

std::expected<VerificationReport, OperationFailure> verify_product(const Registry& registry,
                                                                   const fs::path& apps_directory,
                                                                   const std::string& product_id,
                                                                   ProgressObserver& observer) {
    MORVANE_TRY(locked, lock_installation(registry, product_id));
    MORVANE_TRY(report, verify_installation(locked->record.product, locked->record.files, apps_directory, observer));
    return std::move(*report);
}

}  // namespace morvane
