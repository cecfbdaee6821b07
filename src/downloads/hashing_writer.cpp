#include "downloads/hashing_writer.hpp"

#include <utility>

namespace morvane {
namespace {

// Four blocks of 1 MiB: large writes, and enough slack that a slow write
// seldom holds up the network, at a fixed cost in memory.
constexpr std::size_t block_size = std::size_t{1} << 20;
constexpr std::size_t block_count = 4;

}  // namespace

HashingWriter::HashingWriter(platform::File& file) : file_(file) {
    for (std::size_t i = 1; i < block_count; ++i) {
        empty_.emplace_back();
        empty_.back().reserve(block_size);
    }
    filling_.reserve(block_size);
    thread_ = std::thread([this] { run(); });
}

HashingWriter::~HashingWriter() { stop(true); }

void HashingWriter::stop(bool drop_queued) {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropping_ = drop_queued;
    }
    changed_.notify_all();
    thread_.join();
}

std::expected<void, std::string> HashingWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t room = block_size - filling_.size();
        std::size_t taken = std::min(room, bytes.size());
        filling_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (filling_.size() == block_size) {
            if (auto handed = hand_over(); !handed) return handed;
        }
    }
    return {};
}

std::expected<void, std::string> HashingWriter::hand_over() {
    std::unique_lock lock(mutex_);
    queued_.push_back(std::move(filling_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return error_ || !empty_.empty(); });
    if (error_) return std::unexpected(*error_);
    filling_ = std::move(empty_.back());
    empty_.pop_back();
    return {};
}

std::expected<std::string, std::string> HashingWriter::finish() {
    if (!filling_.empty()) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(filling_));
    }
    stop(false);
    if (error_) return std::unexpected(*error_);
    if (auto synced = file_.sync(); !synced) return std::unexpected(synced.error());
    return hasher_.finish_hex();
}

void HashingWriter::run() {
    std::uint64_t offset = 0;
    while (true) {
        std::string block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queued_.empty(); });
            if (queued_.empty() || dropping_) return;
            block = std::move(queued_.front());
            queued_.pop_front();
        }
        // Only this thread sets the error, so it may read it unlocked.
        if (!error_) {
            hasher_.update(block);
            auto written = file_.write_all(block);
            if (written) {
                file_.start_writeback(offset, block.size());
                offset += block.size();
            } else {
                std::lock_guard lock(mutex_);
                error_ = written.error();
            }
        }
        block.clear();
        {
            std::lock_guard lock(mutex_);
            empty_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
}

}  // namespace morvane
