/*
 * Passes a stream through a ring of blocks to one thread that hashes and one that writes. Three
 * counters say who may touch a slot, so block contents are used without the mutex, which guards
 * the counters, flags and error. finish lets both threads drain the queue, while the destructor
 * makes them drop it.
 */
#include "downloads/hashing_writer.hpp"

#include <algorithm>

namespace morvane {

HashingWriter::HashingWriter(platform::File& file) : file_(file) {
    for (auto& block : blocks_) block.reserve(block_size);
    hashing_ = std::thread([this] { hash_blocks(); });
    writing_ = std::thread([this] { write_blocks(); });
}

HashingWriter::~HashingWriter() { stop(true); }

void HashingWriter::stop(bool drop_queued) {
    // Already joined, as when the destructor runs after finish.
    if (!hashing_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropping_ = drop_queued;
    }
    changed_.notify_all();
    hashing_.join();
    writing_.join();
}

std::expected<void, std::string> HashingWriter::write(std::string_view bytes) {
    while (!bytes.empty()) {
        std::string& filling = blocks_[filled_ % block_count];
        std::size_t taken = std::min(block_size - filling.size(), bytes.size());
        filling.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        // Handing over at once when full means the next round finds room, so the loop always
        // advances.
        if (filling.size() == block_size) {
            if (auto handed = hand_over(); !handed) return handed;
        }
    }
    return {};
}

std::expected<void, std::string> HashingWriter::hand_over() {
    std::unique_lock lock(mutex_);
    ++filled_;
    changed_.notify_all();
    // The slower thread decides: with filled_ at 8 and written_ at 0 the caller waits, and once
    // both counters reach 1, slot 0 is free for block 8.
    changed_.wait(lock, [&] { return error_ || filled_ - std::min(hashed_, written_) < block_count; });
    if (error_) return std::unexpected(*error_);
    // Both threads are past this slot's last block.
    blocks_[filled_ % block_count].clear();
    return {};
}

std::expected<std::string, std::string> HashingWriter::finish() {
    // The last, partly filled block; there is none when the stream ends on a block boundary.
    if (!blocks_[filled_ % block_count].empty()) {
        std::lock_guard lock(mutex_);
        ++filled_;
    }
    stop(false);
    // Read without the mutex, since stop has joined both threads.
    if (error_) return std::unexpected(*error_);
    if (auto synced = file_.sync(); !synced) return std::unexpected(synced.error());
    return hasher_.finish_hex();
}

bool HashingWriter::next_block(std::uint64_t done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || error_ || done < filled_; });
    // Closing alone does not end a thread while blocks are queued; dropping or an error does.
    return !dropping_ && !error_ && done < filled_;
}

void HashingWriter::advance(std::uint64_t& done, std::optional<std::string> failure) {
    {
        std::lock_guard lock(mutex_);
        // Set together with the count, so a caller woken by it also sees the error.
        if (failure) error_ = std::move(failure);
        ++done;
    }
    changed_.notify_all();
}

void HashingWriter::hash_blocks() {
    while (next_block(hashed_)) {
        hasher_.update(blocks_[hashed_ % block_count]);
        advance(hashed_);
    }
}

void HashingWriter::write_blocks() {
    std::uint64_t offset = 0;
    while (next_block(written_)) {
        const std::string& block = blocks_[written_ % block_count];
        std::optional<std::string> failure;
        if (auto written = file_.write_all(block); written) {
            file_.start_writeback(offset, block.size());
            offset += block.size();
        } else {
            failure = written.error();
        }
        advance(written_, std::move(failure));
    }
}

}  // namespace morvane
