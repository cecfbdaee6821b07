// ZIP archives for tests, written with libzip, and the byte patches that
// make the dishonest ones no ordinary tool would write.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvane::testing {

class ZipBuilder {
public:
    ZipBuilder& file(std::string name, std::string content = {}) {
        Entry entry;
        entry.name = std::move(name);
        entry.content = std::move(content);
        entries_.push_back(std::move(entry));
        return *this;
    }
    // Stored under exactly this name: "bin/" as well as "Dir\".
    ZipBuilder& directory(std::string name) {
        Entry entry;
        entry.name = std::move(name);
        entry.directory = true;
        entries_.push_back(std::move(entry));
        return *this;
    }

    // The following change the entry added last.
    ZipBuilder& unix_mode(std::uint32_t mode) { return attributes(ZIP_OPSYS_UNIX, mode << 16); }
    ZipBuilder& attributes(std::uint8_t system, std::uint32_t attributes) {
        last().attributes = std::pair{system, attributes};
        return *this;
    }
    ZipBuilder& stored() {
        last().method = ZIP_CM_STORE;
        return *this;
    }
    // The name's bytes are written as they are, without the UTF-8 flag.
    ZipBuilder& cp437_name() {
        last().name_flags = ZIP_FL_ENC_CP437;
        return *this;
    }

    void write(const std::filesystem::path& path) const {
        int code = 0;
        // libzip takes a name as UTF-8 on Windows, as the bytes it is on Linux.
        const auto name = path.u8string();
        zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
        for (const auto& entry : entries_) {
            zip_int64_t index = -1;
            if (entry.directory && entry.name.ends_with('/')) {
                index = zip_dir_add(archive, entry.name.c_str(), entry.name_flags);
            } else {
                zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
                if (source != nullptr) index = zip_file_add(archive, entry.name.c_str(), source, entry.name_flags);
                if (index < 0) zip_source_free(source);
            }
            if (index < 0) fail(archive, "cannot add " + entry.name);
            auto attributes = entry.attributes;
            // A directory named without "/" is marked the way Windows tools mark one.
            if (!attributes && entry.directory && !entry.name.ends_with('/'))
                attributes = std::pair{ZIP_OPSYS_DOS, 0x10u};
            if (attributes && zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                               attributes->first, attributes->second) != 0)
                fail(archive, "cannot set attributes of " + entry.name);
            if (!entry.directory &&
                zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 0) != 0)
                fail(archive, "cannot set compression of " + entry.name);
        }
        if (zip_close(archive) != 0) fail(archive, "cannot write " + path.string());
    }

private:
    struct Entry {
        std::string name;
        std::string content;
        bool directory = false;
        zip_int32_t method = ZIP_CM_DEFLATE;
        std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;
        zip_flags_t name_flags = ZIP_FL_ENC_GUESS;
    };

    Entry& last() {
        if (entries_.empty()) throw std::logic_error("no entry to change");
        return entries_.back();
    }

    [[noreturn]] static void fail(zip_t* archive, const std::string& what) {
        std::string text = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(text);
    }

    std::vector<Entry> entries_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Where one entry's records sit in an archive without ZIP64 records or an
// archive comment (what ZipBuilder writes).
struct EntryOffsets {
    std::size_t central = 0;  // its central directory header
    std::size_t local = 0;    // its local header
    std::size_t data = 0;     // the first byte of its (compressed) data
};

namespace zip_bytes {

inline std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

inline std::uint16_t read_u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                                      (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
}

inline void write_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace zip_bytes

inline EntryOffsets locate_entry(const std::string& bytes, const std::string& name) {
    using namespace zip_bytes;
    std::size_t end_record = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end_record == std::string::npos) throw std::runtime_error("no end of central directory");
    std::size_t count = read_u16(bytes, end_record + 10);
    std::size_t at = read_u32(bytes, end_record + 16);
    for (std::size_t i = 0; i < count; ++i) {
        if (read_u32(bytes, at) != 0x02014b50) throw std::runtime_error("bad central directory header");
        std::size_t name_length = read_u16(bytes, at + 28);
        std::size_t extra_length = read_u16(bytes, at + 30);
        std::size_t comment_length = read_u16(bytes, at + 32);
        if (bytes.compare(at + 46, name_length, name) == 0) {
            std::size_t local = read_u32(bytes, at + 42);
            if (read_u32(bytes, local) != 0x04034b50) throw std::runtime_error("bad local header");
            std::size_t data = local + 30 + read_u16(bytes, local + 26) + read_u16(bytes, local + 28);
            return EntryOffsets{at, local, data};
        }
        at += 46 + name_length + extra_length + comment_length;
    }
    throw std::runtime_error("no entry named " + name);
}

// Makes the entry claim another uncompressed size, in both of its headers.
inline void set_declared_size(const std::filesystem::path& archive, const std::string& name, std::uint32_t size) {
    std::string bytes = read_bytes(archive);
    auto offsets = locate_entry(bytes, name);
    zip_bytes::write_u32(bytes, offsets.central + 24, size);
    zip_bytes::write_u32(bytes, offsets.local + 22, size);
    write_bytes(archive, bytes);
}

// Flips the bits of one byte of the entry's stored data.
inline void damage_entry_data(const std::filesystem::path& archive, const std::string& name, std::size_t offset) {
    std::string bytes = read_bytes(archive);
    auto offsets = locate_entry(bytes, name);
    bytes.at(offsets.data + offset) = static_cast<char>(~bytes.at(offsets.data + offset));
    write_bytes(archive, bytes);
}

// Renames an entry in both of its headers; the new name has the same length.
// libzip refuses to write two entries of one name, but reads such archives.
inline void rename_entry(const std::filesystem::path& archive, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::logic_error("names of different lengths");
    std::string bytes = read_bytes(archive);
    auto offsets = locate_entry(bytes, from);
    bytes.replace(offsets.central + 46, to.size(), to);
    bytes.replace(offsets.local + 30, to.size(), to);
    write_bytes(archive, bytes);
}

// What libzip itself says of a damaged archive. Its words differ between its
// versions (newer ones add the detail they found, and may find a fault one
// step later), and the launcher passes them on as they are, so the tests
// expect whatever this libzip says.
namespace zip_reader {

struct Closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, Closer>;

// The archive, or else libzip's words on opening it.
inline std::variant<Archive, std::string> open(const std::filesystem::path& path) {
    int code = 0;
    const auto name = path.u8string();
    Archive archive(zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY, &code));
    if (archive) return archive;
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace zip_reader

// Its words on opening the archive.
inline std::string zip_reader_text_on_open(const std::filesystem::path& path) {
    auto opened = zip_reader::open(path);
    if (auto* text = std::get_if<std::string>(&opened)) return *text;
    throw std::logic_error("libzip opens " + path.string());
}

// Its words on opening the archive and taking the entry's details, with the
// name decoded.
inline std::string zip_reader_text_on_stat(const std::filesystem::path& path, zip_uint64_t index) {
    auto opened = zip_reader::open(path);
    if (auto* text = std::get_if<std::string>(&opened)) return *text;
    zip_t* archive = std::get<zip_reader::Archive>(opened).get();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_GUESS, &stat) == 0)
        throw std::logic_error("libzip takes the entry's details");
    return zip_strerror(archive);
}

// Its words on opening the archive and reading the entry to its end.
inline std::string zip_reader_text_on_read(const std::filesystem::path& path, zip_uint64_t index) {
    auto opened = zip_reader::open(path);
    if (auto* text = std::get_if<std::string>(&opened)) return *text;
    zip_t* archive = std::get<zip_reader::Archive>(opened).get();
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return zip_strerror(archive);
    std::vector<char> piece(65536);
    zip_int64_t read = 0;
    while ((read = zip_fread(file, piece.data(), piece.size())) > 0) {
    }
    std::string text = read < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (read == 0) throw std::logic_error("libzip reads the entry to its end");
    return text;
}

}  // namespace morvane::testing
