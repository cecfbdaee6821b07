// Hashes and writes a stream on a thread of its own, in large blocks, so that
// receiving, hashing and writing run at once; each block's writeback starts
// as soon as it is written, so the final flush has little left to do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

private:
    void run();
    // Hands the block being filled to the thread and takes an empty one.
    std::expected<void, std::string> hand_over();
    void stop(bool drop_queued);

    platform::File& file_;
    Sha256 hasher_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> empty_;
    std::deque<std::string> queued_;
    std::string filling_;
    bool closing_ = false;
    bool dropping_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

}  // namespace morvane
