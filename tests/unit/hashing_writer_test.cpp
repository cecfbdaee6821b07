#include "downloads/hashing_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the writer holds at most before the caller waits.
constexpr std::size_t ring = HashingWriter::block_size * HashingWriter::block_count;

// Bytes that differ from block to block, so a block written twice or out of
// order shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 4096) & 0xFF);
    return bytes;
}

TEST(HashingWriterTest, WritesAndHashesEveryByteInOrderWhateverThePieces) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    struct Case {
        const char* name;
        std::size_t total;
        std::size_t piece;
    };
    const Case cases[] = {
        {"nothing", 0, 1},
        {"one byte", 1, 1},
        {"just under a block", mib - 1, 4096},
        {"exactly a block", mib, mib},
        {"pieces straddling blocks", 5 * mib + 123, 16 * 1024 + 7},
        {"pieces larger than a block", 9 * mib + 1, 3 * mib + 5},
        {"more blocks than the writer holds", 3 * ring + 17, 512 * 1024},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto path = dir / "file.part";
        auto file = platform::File::open_for_writing(path);
        ASSERT_TRUE(file) << file.error();
        std::string bytes = pattern(c.total);
        std::string digest;
        {
            HashingWriter writer(*file);
            for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
                auto written = writer.write(std::string_view(bytes).substr(at, c.piece));
                ASSERT_TRUE(written) << c.name << ": " << written.error();
            }
            auto finished = writer.finish();
            ASSERT_TRUE(finished) << c.name << ": " << finished.error();
            digest = *finished;
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(digest, Sha256::hex_of(bytes)) << c.name;
        EXPECT_EQ(read_file(path), bytes) << c.name;
    }
}

TEST(HashingWriterTest, AWriterDroppedMidwayStopsWithoutWritingTheRest) {
    testing::TempDir dir;
    auto path = dir / "file.part";
    auto file = platform::File::open_for_writing(path);
    ASSERT_TRUE(file) << file.error();
    {
        HashingWriter writer(*file);
        ASSERT_TRUE(writer.write(pattern(2 * ring)));
    }
    // Whatever reached the file is a prefix of what was written, in whole blocks.
    auto kept = read_file(path);
    EXPECT_EQ(kept.size() % HashingWriter::block_size, 0u);
    EXPECT_LE(kept.size(), 2 * ring);
    EXPECT_EQ(kept, pattern(2 * ring).substr(0, kept.size()));
}

#ifdef __linux__
TEST(HashingWriterTest, AWriteFailureReachesTheWriterWithTheSystemsText) {
    // Every write to /dev/full fails as a full disk does.
    auto file = platform::File::open_for_writing("/dev/full");
    ASSERT_TRUE(file) << file.error();
    HashingWriter writer(*file);
    std::expected<void, std::string> written;
    std::string block = pattern(256 * 1024);
    for (int i = 0; i < 64 && written; ++i) written = writer.write(block);
    std::string error = written ? writer.finish().error() : written.error();
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}
#endif

}  // namespace
}  // namespace morvane
