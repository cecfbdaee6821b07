// Hashes and writes a stream on two threads of their own, in large blocks, so
// that receiving, hashing and writing run at once: a disk that is slower than
// the hash never makes the hash wait, nor the other way round. Each block's
// writeback starts as soon as it is written, so the final flush has little
// left to do.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/sha256.hpp"
#include "platform/files.hpp"

namespace morvane {

class HashingWriter {
public:
    // Writes into the file from its current position; the file must outlive
    // the writer.
    explicit HashingWriter(platform::File& file);
    // Drops whatever is still queued.
    ~HashingWriter();
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    // Queues a copy of the bytes. Fails with the writer's first error once a
    // write has failed.
    std::expected<void, std::string> write(std::string_view bytes);
    // Writes what is queued, flushes the file to the disk and answers the
    // SHA-256 of everything written, as 64 hexadecimal digits.
    std::expected<std::string, std::string> finish();

    // Large writes, and enough slack that a slow write seldom holds up the
    // network, at a fixed cost in memory.
    static constexpr std::size_t block_size = std::size_t{1} << 20;
    static constexpr std::size_t block_count = 8;

private:
    // Block n of the stream lives in blocks_[n % block_count]; the caller
    // fills block `filled_`, and a slot is filled again only once both
    // threads are past the block it held.
    void hash_blocks();
    void write_blocks();
    // Waits until the thread's next block is queued; false once there is
    // nothing more to do.
    bool next_block(std::uint64_t done);
    // Counts a thread's block as done, with its failure if it has one.
    void advance(std::uint64_t& done, std::optional<std::string> failure = std::nullopt);
    // Hands the block being filled to the threads and waits for a free slot.
    std::expected<void, std::string> hand_over();
    void stop(bool drop_queued);

    platform::File& file_;
    Sha256 hasher_;
    std::array<std::string, block_count> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t filled_ = 0;
    std::uint64_t hashed_ = 0;
    std::uint64_t written_ = 0;
    bool closing_ = false;
    bool dropping_ = false;
    std::optional<std::string> error_;
    std::thread hashing_;
    std::thread writing_;
};

}  // namespace morvane
