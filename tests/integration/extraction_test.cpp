// Package extraction on real archives in temporary folders: the checks that
// refuse an archive before anything is written, the limits, the staging
// folder and the final move, and the paths that must never follow a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#ifndef _WIN32
#include "commands/command_error.hpp"
#endif
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "packages/extraction.hpp"
#include "support/folder_link.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ZipBuilder;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The system's own words for a failed file operation are compared whole on
// Linux; Windows words them otherwise (and Wine otherwise again), so there
// only the fixed beginning is.
constexpr std::string_view kFileOperationFailed = "file operation failed: ";

template <class T>
std::string failure(const std::expected<T, PackageError>& result) {
    return result ? std::string("<success>") : result.error().display();
}

// The table of interface codes belongs to the commands, which the Windows
// build does not hold: there the failure's text alone is checked.
#ifndef _WIN32
template <class T>
std::string code_of(const std::expected<T, PackageError>& result) {
    return result ? std::string("<success>") : std::string(LauncherError(result.error()).code());
}
#endif

std::string read_text(const fs::path& path) { return testing::read_bytes(path); }

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::write_bytes(path, text);
}

// A path as the tests compare it, "/" between names: on Linux its very
// bytes, so a name that is not UTF-8 shows as such; on Windows its UTF-8.
std::string text_of(const fs::path& path) {
    auto text = path.generic_u8string();
    return {text.begin(), text.end()};
}

#ifndef _WIN32
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}
#endif

// libstdc++ tells no link apart on Windows; a reparse point is one there.
bool is_link(const fs::path& path) {
#ifdef _WIN32
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    return fs::is_symlink(path);
#endif
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) names.push_back(text_of(item.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Everything below a folder, to show that a failure changed nothing there.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (auto item = fs::recursive_directory_iterator(folder); item != fs::recursive_directory_iterator(); ++item) {
        auto relative = text_of(item->path().lexically_relative(folder));
        if (is_link(item->path())) {
            // Never entered: what is behind a link is not the folder's.
            item.disable_recursion_pending();
#ifdef _WIN32
            // libstdc++ cannot read a link's destination on Windows.
            items[relative] = "link";
#else
            items[relative] = "link to " + fs::read_symlink(item->path()).string();
#endif
        } else if (item->is_directory()) {
            items[relative] = "folder";
        } else {
            items[relative] = "file " + read_text(item->path());
        }
    }
    return items;
}

#ifndef _WIN32
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};
#endif

// An installation as the installer makes one, the registry left out: staged,
// moved into place, then finished as once recorded, unless `finish` is off,
// which keeps the previous installation aside and the new one marked.
struct Installed {
    std::string id;
    fs::path target;
    std::optional<fs::path> launch_path;
    std::vector<InstalledFile> files;
    std::optional<fs::path> backup;
};

std::expected<Installed, PackageError> install_archive(const fs::path& archive, const fs::path& target,
                                                       std::uint64_t package_size, ConflictPolicy policy,
                                                       const std::optional<std::string>& executable,
                                                       bool finish = true) {
    std::string id = Uuid::random_v4()->to_string();
    auto staged = stage_archive(archive, target, id, package_size, executable);
    if (!staged) return std::unexpected(staged.error());
    auto replaced = staged->placement.place(policy);
    if (!replaced) {
        EXPECT_TRUE(staged->placement.settle(kStatePlacing));
        return std::unexpected(replaced.error());
    }
    if (finish) {
        EXPECT_TRUE(staged->placement.settle(kStateRecorded));
    }
    std::optional<fs::path> backup;
    if (*replaced) backup = staged->placement.backup_path();
    return Installed{id, staged->placement.target(), staged->launch_path, staged->files, backup};
}

// Finishes or undoes an installation made with `finish` off.
void settle(const Installed& installed, std::string_view state) {
    auto placement = Placement::reopen(installed.target, installed.id);
    ASSERT_TRUE(placement && *placement);
    auto settled = (*placement)->settle(state);
    ASSERT_TRUE(settled) << settled.error().display();
}

class ExtractionTest : public ::testing::Test {
protected:
    std::expected<Installed, PackageError> install(ConflictPolicy policy = ConflictPolicy::Fail,
                                                   std::optional<std::string> executable = std::nullopt,
                                                   std::uint64_t package_size = kMiB) {
        return install_archive(archive, target, package_size, policy, executable);
    }

    // The target's parent was never created: the archive was refused before
    // anything was written.
    void expect_refused_before_writing() const { EXPECT_FALSE(fs::exists(parent)) << "parent folder was created"; }

    TempDir dir;
    fs::path archive = dir / "package.zip";
    fs::path parent = dir / "games";
    fs::path target = parent / "game";
};

// ---------------------------------------------------------------- limits

TEST(ExtractionLimitTest, ExpansionLimitIs200TimesThePackageClamped) {
    struct Case {
        std::uint64_t package_size;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {0, 64 * kMiB},
        {100 * 1024, 64 * kMiB},
        {335544, 64 * kMiB},     // 200x is just below 64 MiB
        {335545, 335545 * 200},  // and just above
        {kMiB, 200 * kMiB},
        {42949672, 42949672ull * 200},  // just below 8 GiB
        {42949673, 8 * kGiB},           // just above
        {50 * kGiB, 8 * kGiB},
        {UINT64_MAX / 200, 8 * kGiB},
        {UINT64_MAX / 200 + 1, 8 * kGiB},  // 200x no longer fits in 64 bits
        {UINT64_MAX, 8 * kGiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expansion_limit(c.package_size), c.limit) << "package size " << c.package_size;
}

TEST_F(ExtractionTest, TenThousandEntriesAreAccepted) {
    ZipBuilder builder;
    for (int i = 0; i < 9990; ++i) builder.directory("d" + std::to_string(i) + "/");
    for (int i = 0; i < 10; ++i) builder.file("f" + std::to_string(i) + ".txt", std::to_string(i));
    builder.write(archive);

    auto outcome = install();
    ASSERT_TRUE(outcome) << failure(outcome);
    EXPECT_EQ(outcome->files.size(), 10u);
    EXPECT_EQ(names_in(target).size(), 10000u);
}

TEST_F(ExtractionTest, TenThousandAndOneEntriesAreRefusedBeforeAnythingIsCreated) {
    ZipBuilder builder;
    for (int i = 0; i < 10001; ++i) builder.directory("d" + std::to_string(i) + "/");
    builder.write(archive);

    auto outcome = install();
    EXPECT_EQ(failure(outcome), "ZIP contains too many entries");
#ifndef _WIN32
    EXPECT_EQ(code_of(outcome), "PACKAGE_SECURITY_CHECK_FAILED");
#endif
    expect_refused_before_writing();
}

// Declared sizes are patched into the headers, so the pre-scan sees large
// numbers while the real contents stay tiny.
TEST_F(ExtractionTest, DeclaredSizesAreSummedAgainstTheLimitInThePreScan) {
    struct Case {
        std::uint64_t package_size;
        std::uint32_t first;
        std::uint32_t second;
        bool accepted;
    };
    const Case cases[] = {
        {1000, 32 * kMiB, 32 * kMiB, true},       // exactly the 64 MiB floor
        {1000, 32 * kMiB, 32 * kMiB + 1, false},  // one byte above, spread over two entries
        {kMiB, 100 * kMiB, 100 * kMiB, true},     // exactly 200x
        {kMiB, 100 * kMiB, 100 * kMiB + 1, false},
        {10 * kMiB, 0xFFFFFFFE, 0xFFFFFFFE, false},  // nearly 8 GiB against 2000 MiB
        {50 * kGiB, 0xFFFFFFFE, 0xFFFFFFFE, true},   // the same under the 8 GiB ceiling
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.package_size) + ": " + std::to_string(c.first) + " + " +
                     std::to_string(c.second));
        TempDir case_dir;
        auto case_archive = case_dir / "package.zip";
        ZipBuilder().file("one.bin", "1").file("two.bin", "2").write(case_archive);
        testing::set_declared_size(case_archive, "one.bin", c.first);
        testing::set_declared_size(case_archive, "two.bin", c.second);

        auto outcome =
            install_archive(case_archive, case_dir / "games/game", c.package_size, ConflictPolicy::Fail, std::nullopt);
        if (c.accepted) {
            ASSERT_TRUE(outcome) << failure(outcome);
            // What counts for the registry is what was written, not what was declared.
            EXPECT_EQ(outcome->files.at(0).size, 1u);
        } else {
            EXPECT_EQ(failure(outcome), "ZIP expands beyond the permitted size");
            EXPECT_FALSE(fs::exists(case_dir / "games"));
        }
    }
}

// Deflated entries whose headers claim one byte: libzip hands out the real
// contents without complaint, so only the running count of written bytes
// stands between such an archive and a full disk.
TEST_F(ExtractionTest, ContentBeyondItsDeclaredSizeIsStoppedWhileWriting) {
    struct Case {
        std::uint64_t first;
        std::uint64_t second;
        bool accepted;
    };
    const Case cases[] = {
        {32 * kMiB, 32 * kMiB, true},       // exactly the limit in total
        {32 * kMiB, 32 * kMiB + 1, false},  // the second entry crosses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second));
        TempDir case_dir;
        auto case_archive = case_dir / "package.zip";
        auto case_parent = case_dir / "games";
        ZipBuilder()
            .file("one.bin", std::string(c.first, '\0'))
            .file("two.bin", std::string(c.second, '\0'))
            .write(case_archive);
        testing::set_declared_size(case_archive, "one.bin", 1);
        testing::set_declared_size(case_archive, "two.bin", 1);

        auto outcome = install_archive(case_archive, case_parent / "game", 1000, ConflictPolicy::Fail, std::nullopt);
        if (c.accepted) {
            ASSERT_TRUE(outcome) << failure(outcome);
            ASSERT_EQ(outcome->files.size(), 2u);
            EXPECT_EQ(outcome->files[0].size, c.first);
            EXPECT_EQ(outcome->files[1].size, c.second);
            EXPECT_EQ(fs::file_size(case_parent / "game/two.bin"), c.second);
        } else {
            EXPECT_EQ(failure(outcome), "ZIP expands beyond the permitted size");
            EXPECT_EQ(names_in(case_parent), std::vector<std::string>{}) << "staging folder left behind";
        }
    }
}

// A stored entry that lies about its size is caught by libzip itself at the
// end of the entry; the failure comes out as a file operation.
TEST_F(ExtractionTest, StoredEntryLyingAboutItsSizeFailsAsAFileOperation) {
    ZipBuilder().file("readme.txt", std::string(4096, 'r')).stored().write(archive);
    testing::set_declared_size(archive, "readme.txt", 10);

    auto outcome = install();
    EXPECT_EQ(failure(outcome), "file operation failed: " + testing::zip_reader_text_on_read(archive, 0));
    EXPECT_THAT(failure(outcome), ::testing::StartsWith("file operation failed: Zip archive inconsistent"));
    EXPECT_EQ(names_in(parent), std::vector<std::string>{});
}

// ---------------------------------------------------------------- entry checks

struct UnsafeCase {
    std::string label;
    std::function<void(ZipBuilder&)> add;
    std::string details;
    std::function<void(const fs::path&)> patch = nullptr;
};

void PrintTo(const UnsafeCase& c, std::ostream* out) { *out << c.label; }

class ExtractionUnsafeEntryTest : public ExtractionTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(ExtractionUnsafeEntryTest, IsRefusedBeforeAnythingIsWritten) {
    const auto& c = GetParam();
    ZipBuilder builder;
    builder.file("readme.txt", "first, harmless");
    c.add(builder);
    builder.file("zzz-after.txt", "never reached");
    builder.write(archive);
    if (c.patch) c.patch(archive);

    auto outcome = install(ConflictPolicy::Overwrite);
    EXPECT_EQ(failure(outcome), c.details);
#ifndef _WIN32
    EXPECT_EQ(code_of(outcome), "PACKAGE_SECURITY_CHECK_FAILED");
#endif
    expect_refused_before_writing();
}

const UnsafeCase kUnsafeCases[] = {
    {"ParentSegment", [](ZipBuilder& b) { b.file("../evil.dll", "x"); }, "unsafe ZIP entry: ../evil.dll"},
    {"DriveLetter", [](ZipBuilder& b) { b.file("C:/x", "x"); }, "unsafe ZIP entry: C:/x"},
    {"Backslash", [](ZipBuilder& b) { b.file("a\\b", "x"); }, "unsafe ZIP entry: a\\b"},
    {"DeviceName", [](ZipBuilder& b) { b.file("con.txt", "x"); }, "unsafe ZIP entry: con.txt"},
    {"SegmentEndingInSpace", [](ZipBuilder& b) { b.file("dir /x", "x"); }, "unsafe ZIP entry: dir /x"},
    {"SegmentEndingInDot", [](ZipBuilder& b) { b.file("x./y", "x"); }, "unsafe ZIP entry: x./y"},
    {"Absolute", [](ZipBuilder& b) { b.file("/etc/passwd", "x"); }, "unsafe ZIP entry: /etc/passwd"},
    {"EmptySegment", [](ZipBuilder& b) { b.file("a//b", "x"); }, "unsafe ZIP entry: a//b"},
    {"DotSegment", [](ZipBuilder& b) { b.file("a/./b", "x"); }, "unsafe ZIP entry: a/./b"},
    {"QuestionMark", [](ZipBuilder& b) { b.file("what?.txt", "x"); }, "unsafe ZIP entry: what?.txt"},
    // On Windows the name after the colon would be a stream of notes.txt.
    {"AlternateStream", [](ZipBuilder& b) { b.file("notes.txt:hidden", "x"); }, "unsafe ZIP entry: notes.txt:hidden"},
    {"DeviceNameWithoutExtension", [](ZipBuilder& b) { b.file("sub/AUX", "x"); }, "unsafe ZIP entry: sub/AUX"},
    // Windows counts the superscripts one to three as digits of COM and LPT,
    // and drops spaces between a device's stem and its extension.
    {"DeviceNameWithSuperscriptDigit", [](ZipBuilder& b) { b.file("COM\u00b9.txt", "x"); },
     "unsafe ZIP entry: COM\u00b9.txt"},
    {"DeviceNameWithSuperscriptInFolder", [](ZipBuilder& b) { b.file("ports/lpt\u00b3", "x"); },
     "unsafe ZIP entry: ports/lpt\u00b3"},
    {"DeviceNameBeforeASpace", [](ZipBuilder& b) { b.file("CON .txt", "x"); }, "unsafe ZIP entry: CON .txt"},
    {"DeviceNameBeforeSpacesInFolder", [](ZipBuilder& b) { b.file("logs/nul  .log", "x"); },
     "unsafe ZIP entry: logs/nul  .log"},
    {"DeviceDirectoryBeforeASpace", [](ZipBuilder& b) { b.directory("Aux .d/"); }, "unsafe ZIP entry: Aux .d/"},
    {"ParentDirectoryEntry", [](ZipBuilder& b) { b.directory("../up/"); }, "unsafe ZIP entry: ../up/"},
    {"BackslashDirectory", [](ZipBuilder& b) { b.directory("Dir\\"); }, "unsafe ZIP entry: Dir\\"},
    {"DoubleSlashDirectory", [](ZipBuilder& b) { b.directory("Dir//"); }, "unsafe ZIP entry: Dir//"},
    {"RootDirectory", [](ZipBuilder& b) { b.directory("/"); }, "unsafe ZIP entry: /"},
    {"UnixSymbolicLink", [](ZipBuilder& b) { b.file("link", "readme.txt").unix_mode(0120777); },
     "unsafe ZIP entry: link"},
    {"UnixSymbolicLinkInFolder", [](ZipBuilder& b) { b.file("bin/run", "/bin/sh").unix_mode(0120755); },
     "unsafe ZIP entry: bin/run"},
    {"UnixPipe", [](ZipBuilder& b) { b.file("pipe").unix_mode(0010644); }, "unsafe ZIP entry: pipe"},
    {"UnixDevice", [](ZipBuilder& b) { b.file("disk").unix_mode(0060660); }, "unsafe ZIP entry: disk"},
    {"UnixFileMarkedDirectory", [](ZipBuilder& b) { b.file("notes.txt", "x").unix_mode(0040755); },
     "unsafe ZIP entry: notes.txt"},
    {"DosFileMarkedDirectory", [](ZipBuilder& b) { b.file("notes.txt", "x").attributes(ZIP_OPSYS_DOS, 0x10); },
     "unsafe ZIP entry: notes.txt"},
    {"DirectoryMarkedFile", [](ZipBuilder& b) { b.directory("bin/").unix_mode(0100644); }, "unsafe ZIP entry: bin/"},
    {"CaseDuplicate", [](ZipBuilder& b) { b.file("Data/File.txt", "1").file("data/file.TXT", "2"); },
     "unsafe ZIP entry: duplicate path data/file.TXT"},
    {"CyrillicCaseDuplicate", [](ZipBuilder& b) { b.file("Ж.txt", "1").file("ж.txt", "2"); },
     "unsafe ZIP entry: duplicate path ж.txt"},
    {"LatinAccentCaseDuplicate", [](ZipBuilder& b) { b.file("Ärger/x.txt", "1").file("ärger/X.TXT", "2"); },
     "unsafe ZIP entry: duplicate path ärger/X.TXT"},
    {"ExactDuplicate", [](ZipBuilder& b) { b.file("same.txt", "1").file("ma1e.txt", "2"); },
     "unsafe ZIP entry: duplicate path same.txt",
     [](const fs::path& path) { testing::rename_entry(path, "ma1e.txt", "same.txt"); }},
    // Without the UTF-8 flag the code-page guess would read 0x01 as a glyph.
    {"ControlByteWithoutUtf8Flag", [](ZipBuilder& b) { b.file("ctl\x01.txt", "x").cp437_name(); },
     "unsafe ZIP entry: ctl\x01.txt"},
    {"DeleteByteWithoutUtf8Flag", [](ZipBuilder& b) { b.file("dir/del\x7F.txt", "x").cp437_name(); },
     "unsafe ZIP entry: dir/del\x7F.txt"},
    // libzip takes these bytes for UTF-8; strictly they are not, and the
    // name is shown (and would be written) with replacement characters.
    {"InvalidUtf8ShownReplaced", [](ZipBuilder& b) { b.file("bad\xC0\xAF?.txt", "x"); },
     "unsafe ZIP entry: bad\xEF\xBF\xBD\xEF\xBF\xBD?.txt"},
};

INSTANTIATE_TEST_SUITE_P(Extraction, ExtractionUnsafeEntryTest, ::testing::ValuesIn(kUnsafeCases),
                         [](const auto& param_info) { return param_info.param.label; });

TEST_F(ExtractionTest, EntriesThatOnlyLookUnusualAreAccepted) {
    struct Case {
        std::string label;
        std::function<void(ZipBuilder&)> add;
        std::vector<std::string> files;  // expected below the target
    };
    const Case cases[] = {
        // A read-only MS-DOS entry carries no mode, so its directory bit is not judged.
        {"DosReadOnlyWithDirectoryBit",
         [](ZipBuilder& b) { b.file("readme.txt", "x").attributes(ZIP_OPSYS_DOS, 0x11); },
         {"readme.txt"}},
        {"DosArchiveBit",
         [](ZipBuilder& b) { b.file("readme.txt", "x").attributes(ZIP_OPSYS_DOS, 0x20); },
         {"readme.txt"}},
        {"NoAttributes",
         [](ZipBuilder& b) { b.file("readme.txt", "x").attributes(ZIP_OPSYS_UNIX, 0); },
         {"readme.txt"}},
        {"OtherSystem",
         [](ZipBuilder& b) { b.file("readme.txt", "x").attributes(ZIP_OPSYS_WINDOWS_NTFS, 0x10); },
         {"readme.txt"}},
        {"UnixModeWithoutType", [](ZipBuilder& b) { b.file("readme.txt", "x").unix_mode(0644); }, {"readme.txt"}},
        {"DirectoriesDifferingInCase",
         [](ZipBuilder& b) { b.directory("Data/").directory("data/"); },
#ifdef _WIN32
         {"Data"}},  // names differing only in case are one folder on Windows
#else
         {"Data", "data"}},
#endif
        {"DirectoryWithoutMode", [](ZipBuilder& b) { b.directory("bin/").attributes(ZIP_OPSYS_UNIX, 0); }, {"bin"}},
        {"NamesAllowedOnWindows",
         [](ZipBuilder& b) {
             b.file("COM0", "x").file("LPT10", "x").file(".config/x", "x");
             b.file("COM\u2074", "x").file("CON x.txt", "x");
         },
         {".config", "COM0", "COM\u2074", "CON x.txt", "LPT10"}},
        {"NonAsciiNames",
         [](ZipBuilder& b) { b.file("Ñandú/ñ.txt", "x").file("Игра.exe", "x"); },
         {"Игра.exe", "Ñandú"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        ZipBuilder builder;
        c.add(builder);
        builder.write(case_dir / "package.zip");
        auto outcome =
            install_archive(case_dir / "package.zip", case_dir / "game", kMiB, ConflictPolicy::Fail, std::nullopt);
        ASSERT_TRUE(outcome) << failure(outcome);
        auto names = names_in(case_dir / "game");
        std::vector<std::string> expected = c.files;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

// A name from an old tool, in CP437 without the UTF-8 flag, is written and
// recorded as the text it stands for.
TEST_F(ExtractionTest, Cp437NamesAreInstalledAsTheirText) {
    ZipBuilder().file("caf\x82.txt", "coffee").cp437_name().write(archive);

    auto outcome = install();
    ASSERT_TRUE(outcome) << failure(outcome);
    ASSERT_EQ(outcome->files.size(), 1u);
    EXPECT_EQ(outcome->files[0].relative_path, "café.txt");
    EXPECT_EQ(read_text(target / path_from_text("café.txt")), "coffee");
}

TEST_F(ExtractionTest, NamesThatAreNotStrictUtf8AreWrittenAsTheyAreShown) {
    ZipBuilder().file("x\xC0\xAF.txt", "odd").write(archive);

    auto outcome = install();
    ASSERT_TRUE(outcome) << failure(outcome);
    ASSERT_EQ(outcome->files.size(), 1u);
    EXPECT_EQ(outcome->files[0].relative_path, "x\xEF\xBF\xBD\xEF\xBF\xBD.txt");
    EXPECT_EQ(names_in(target), std::vector<std::string>{"x\xEF\xBF\xBD\xEF\xBF\xBD.txt"});
}

// A directory entry and a file entry of one name pass the pre-scan and
// collide on disk, in either order.
TEST_F(ExtractionTest, DirectoryAndFileOfOneNameFailWhileExtracting) {
    const std::function<void(ZipBuilder&)> orders[] = {
        [](ZipBuilder& b) { b.directory("data/").file("data", "x"); },
        [](ZipBuilder& b) { b.file("data", "x").directory("data/"); },
        [](ZipBuilder& b) { b.file("data", "x").file("data/inner.txt", "y"); },
    };
    for (std::size_t i = 0; i < std::size(orders); ++i) {
        SCOPED_TRACE(i);
        TempDir case_dir;
        ZipBuilder builder;
        orders[i](builder);
        builder.write(case_dir / "package.zip");
        auto outcome = install_archive(case_dir / "package.zip", case_dir / "games/game", kMiB, ConflictPolicy::Fail,
                                       std::nullopt);
#ifdef _WIN32
        EXPECT_THAT(failure(outcome), ::testing::StartsWith(kFileOperationFailed));
#else
        EXPECT_EQ(failure(outcome), "file operation failed: File exists (os error 17)");
#endif
        EXPECT_EQ(names_in(case_dir / "games"), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------- the archive itself

TEST_F(ExtractionTest, UnreadableArchivesFailBeforeAnythingIsCreated) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
        std::string details;  // empty: libzip's own words on opening it
    };
    const Case cases[] = {
        {"Missing", [](const fs::path&) {}, "file operation failed: No such file or directory (os error 2)"},
        {"NotAZip", [](const fs::path& p) { write_text(p, "this is not an archive at all, only text"); }, ""},
        // Older libzip calls this no archive, newer a possibly truncated one.
        {"Truncated",
         [](const fs::path& p) {
             ZipBuilder().file("a.txt", std::string(1000, 'a')).write(p);
             auto bytes = testing::read_bytes(p);
             testing::write_bytes(p, bytes.substr(0, bytes.size() - 30));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        c.make(case_dir / "package.zip");
        auto outcome = install_archive(case_dir / "package.zip", case_dir / "games/game", kMiB, ConflictPolicy::Fail,
                                       std::nullopt);
        std::string details =
            c.details.empty() ? "ZIP operation failed: " + testing::zip_reader_text_on_open(case_dir / "package.zip")
                              : c.details;
#ifdef _WIN32
        // The C runtime's open on Windows names the file and gives no reason.
        if (c.label == "Missing")
            details = std::string(kFileOperationFailed) + path_text(case_dir / "package.zip") +
                      ": cannot be opened for reading";
#endif
        EXPECT_EQ(failure(outcome), details);
        EXPECT_FALSE(fs::exists(case_dir / "games"));
    }
}

TEST_F(ExtractionTest, DamagedContentsFailAsFileOperationsAndLeaveNothing) {
    struct Case {
        std::string label;
        bool stored;
        std::string details;
    };
    const Case cases[] = {
        {"CrcMismatch", true, "file operation failed: CRC error"},
        {"BrokenDeflateStream", false, "file operation failed: Zlib error: data error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        auto case_archive = case_dir / "package.zip";
        ZipBuilder builder;
        builder.file("good.txt", "fine");
        builder.file("bad.bin", std::string(100000, 'a') + std::string(1000, 'b'));
        if (c.stored) builder.stored();
        builder.write(case_archive);
        testing::damage_entry_data(case_archive, "bad.bin", c.stored ? 500 : 3);

        auto outcome = install_archive(case_archive, case_dir / "games/game", kMiB, ConflictPolicy::Fail, std::nullopt);
        EXPECT_EQ(failure(outcome), c.details);
#ifndef _WIN32
        EXPECT_EQ(code_of(outcome), "LOCAL_OPERATION_FAILED");
#endif
        EXPECT_EQ(names_in(case_dir / "games"), std::vector<std::string>{});
    }
}

TEST_F(ExtractionTest, NameFlaggedUtf8ThatIsNotIsRefusedByTheReader) {
    ZipBuilder().file("ab.txt", "x").write(archive);
    auto bytes = testing::read_bytes(archive);
    auto offsets = testing::locate_entry(bytes, "ab.txt");
    for (std::size_t at : {offsets.central + 46, offsets.local + 30}) {
        bytes[at] = '\xC3';
        bytes[at + 1] = '\x28';
    }
    bytes[offsets.central + 9] = static_cast<char>(bytes[offsets.central + 9] | 0x08);  // UTF-8 flag
    bytes[offsets.local + 7] = static_cast<char>(bytes[offsets.local + 7] | 0x08);
    testing::write_bytes(archive, bytes);

    auto outcome = install();
    EXPECT_EQ(failure(outcome), "ZIP operation failed: " + testing::zip_reader_text_on_stat(archive, 0));
    EXPECT_THAT(failure(outcome), ::testing::StartsWith("ZIP operation failed: Zip archive inconsistent"));
    expect_refused_before_writing();
}

// ---------------------------------------------------------------- what lands on disk

TEST_F(ExtractionTest, FilesLandWithTheirContentsModesDigestsAndSizes) {
#ifndef _WIN32
    UmaskScope strict_umask(077);  // modes must not depend on the process's umask
#endif
    const std::string game = "#!/bin/sh\necho game\n";
    const std::string big(300000, 'z');  // several copy pieces
    ZipBuilder()
        .directory("Game/")
        .file("Game/bin/game", game)
        .unix_mode(0100755)
        .file("Game/bin/tool", "tool")
        .unix_mode(0100700)
        .file("Game/data/a.txt", "alpha")
        .unix_mode(0100600)
        .file("Game/data/big.dat", big)
        .directory("Game/empty/")
        .file("Game/readme.txt", "")
        .stored()
        .file("Game/dos.txt", "dos")
        .attributes(ZIP_OPSYS_DOS, 0x20)
        .file("Game/start.cmd", "start")
        .write(archive);

    auto outcome = install(ConflictPolicy::Fail, "Game/start.cmd");
    ASSERT_TRUE(outcome) << failure(outcome);
    EXPECT_EQ(outcome->target, target);
    EXPECT_EQ(outcome->launch_path, target / "Game/start.cmd");
    EXPECT_FALSE(outcome->backup);

    struct Expected {
        std::string path;
        std::string content;
        unsigned mode;
    };
    const Expected expected[] = {
        {"Game/bin/game", game, 0755},     {"Game/bin/tool", "tool", 0755}, {"Game/data/a.txt", "alpha", 0644},
        {"Game/data/big.dat", big, 0644},  {"Game/readme.txt", "", 0644},   {"Game/dos.txt", "dos", 0644},
        {"Game/start.cmd", "start", 0755},  // the launch executable
    };
    ASSERT_EQ(outcome->files.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(outcome->files[i].relative_path, e.path);
        EXPECT_EQ(outcome->files[i].sha256, Sha256::hex_of(e.content));
        EXPECT_EQ(outcome->files[i].size, e.content.size());
        EXPECT_EQ(read_text(target / e.path), e.content);
#ifndef _WIN32  // Windows files have no mode bits: what runs is told by the name
        EXPECT_EQ(mode_of(target / e.path), e.mode);
#endif
    }
    EXPECT_TRUE(fs::is_directory(target / "Game/empty"));
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"game"}) << "staging or backup folder left behind";
}

TEST_F(ExtractionTest, ParentsOfTheTargetAreCreated) {
    ZipBuilder().file("a.txt", "a").write(archive);
    auto deep = dir / "one/two/three/game";
    auto outcome = install_archive(archive, deep, kMiB, ConflictPolicy::Fail, std::nullopt);
    ASSERT_TRUE(outcome) << failure(outcome);
    EXPECT_EQ(read_text(deep / "a.txt"), "a");
}

TEST_F(ExtractionTest, TargetWithoutParentIsUnsafe) {
    ZipBuilder().file("a.txt", "a").write(archive);
    // "/" on Linux; on Windows the root of a drive, which has no parent either.
    const auto root = dir.path().root_path();
    auto outcome = install_archive(archive, root, kMiB, ConflictPolicy::Overwrite, std::nullopt);
    EXPECT_EQ(failure(outcome), "unsafe relative path in package metadata: " + path_text(root));
}

// ---------------------------------------------------------------- the launch executable

TEST_F(ExtractionTest, ExecutableThatIsNoRegularFileOfThePackageIsMissing) {
    struct Case {
        std::string label;
        std::function<void(ZipBuilder&)> add;
        std::string executable;
        std::string details;
    };
    const Case cases[] = {
        {"OnlyADirectory", [](ZipBuilder& b) { b.directory("bin/game.exe/").file("bin/game.exe/readme.txt", "x"); },
         "bin/game.exe", "configured executable is missing from the package"},
        {"Absent", [](ZipBuilder& b) { b.file("bin/other.exe", "x"); }, "bin/game.exe",
         "configured executable is missing from the package"},
        {"BelowAFile", [](ZipBuilder& b) { b.file("bin", "x"); }, "bin/game.exe",
         "configured executable is missing from the package"},
        {"UnsafeText", [](ZipBuilder& b) { b.file("game.exe", "x"); }, "../game.exe",
         "unsafe relative path in package metadata: ../game.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir case_dir;
        ZipBuilder builder;
        c.add(builder);
        builder.write(case_dir / "package.zip");
        auto outcome = install_archive(case_dir / "package.zip", case_dir / "games/game", kMiB,
                                       ConflictPolicy::Overwrite, c.executable);
        EXPECT_EQ(failure(outcome), c.details);
        EXPECT_EQ(names_in(case_dir / "games"), std::vector<std::string>{}) << "staging folder left behind";
    }
}

// ---------------------------------------------------------------- conflicts

class ExtractionConflictTest : public ExtractionTest {
protected:
    void SetUp() override {
        write_text(target / "old.txt", "previous version");
        write_text(target / "saves/slot1", "progress");
        before = snapshot(target);
    }
    std::map<std::string, std::string> before;
};

TEST_F(ExtractionConflictTest, FailPolicyChecksTheWholeArchiveFirstThenRefuses) {
    ZipBuilder().file("bin/game.exe", "new").write(archive);

    // The archive is extracted and checked before the conflict is looked at.
    EXPECT_EQ(failure(install(ConflictPolicy::Fail, "bin/missing.exe")),
              "configured executable is missing from the package");
    auto outcome = install(ConflictPolicy::Fail, "bin/game.exe");
    EXPECT_EQ(failure(outcome), "installation target already exists");
#ifndef _WIN32
    EXPECT_EQ(code_of(outcome), "INSTALL_TARGET_EXISTS");
#endif

    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"game"});
}

TEST_F(ExtractionConflictTest, OverwriteAndBackupReplaceTheTargetAndKeepTheOldAsideUntilFinished) {
    for (auto policy : {ConflictPolicy::Overwrite, ConflictPolicy::Backup}) {
        SCOPED_TRACE(policy == ConflictPolicy::Overwrite ? "overwrite" : "backup");
        fs::remove_all(target);
        write_text(target / "old.txt", "previous version");
        write_text(target / "saves/slot1", "progress");
        ZipBuilder().file("bin/game.exe", "new").write(archive);

        auto outcome = install_archive(archive, target, kMiB, policy, "bin/game.exe", false);
        ASSERT_TRUE(outcome) << failure(outcome);
        const std::string marker = ".heronwick-" + outcome->id + ".new";
        EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{
                                        {"bin", "folder"}, {"bin/game.exe", "file new"}, {marker, "file "}}));
        ASSERT_TRUE(outcome->backup);
        const std::string backup_name = ".heronwick-" + outcome->id + ".backup";
        EXPECT_EQ(*outcome->backup, parent / backup_name);
        EXPECT_EQ(snapshot(*outcome->backup), before);
        EXPECT_EQ(names_in(parent), (std::vector<std::string>{backup_name, "game"}));

        settle(*outcome, kStateRecorded);
        EXPECT_EQ(names_in(parent), std::vector<std::string>{"game"});
        EXPECT_EQ(snapshot(target),
                  (std::map<std::string, std::string>{{"bin", "folder"}, {"bin/game.exe", "file new"}}));
    }
}

TEST_F(ExtractionConflictTest, ExistingFileAtTheTargetIsReplacedToo) {
    fs::remove_all(target);
    write_text(target, "a file where the folder goes");
    ZipBuilder().file("a.txt", "a").write(archive);

    auto outcome = install_archive(archive, target, kMiB, ConflictPolicy::Overwrite, std::nullopt, false);
    ASSERT_TRUE(outcome) << failure(outcome);
    EXPECT_EQ(read_text(target / "a.txt"), "a");
    ASSERT_TRUE(outcome->backup);
    EXPECT_EQ(read_text(*outcome->backup), "a file where the folder goes");
}

TEST_F(ExtractionConflictTest, TargetThatIsASymbolicLinkIsRefusedAndItsDestinationUntouched) {
    auto elsewhere = dir / "elsewhere";
    write_text(elsewhere / "precious.txt", "keep me");
    fs::remove_all(target);
    auto dangling = parent / "dangling";
    if (!testing::make_folder_link(elsewhere, target) || !testing::make_folder_link(dir / "nowhere", dangling))
        GTEST_SKIP() << "no links can be made here";
    ZipBuilder().file("precious.txt", "overwritten").write(archive);

    for (const auto& link : {target, dangling}) {
        for (auto policy : {ConflictPolicy::Fail, ConflictPolicy::Overwrite, ConflictPolicy::Backup}) {
            auto outcome = install_archive(archive, link, kMiB, policy, std::nullopt);
            EXPECT_EQ(failure(outcome), "unsafe relative path in package metadata: " + path_text(link));
        }
    }
    EXPECT_TRUE(is_link(target));
    EXPECT_TRUE(is_link(dangling));
    EXPECT_EQ(snapshot(elsewhere), (std::map<std::string, std::string>{{"precious.txt", "file keep me"}}));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(names_in(parent), (std::vector<std::string>{"dangling", "game"}));
}

#ifndef _WIN32
// The names that appear in a folder while it is watched (inotify is Linux's).
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch() { ::close(fd_); }
    std::set<std::string> names() {
        std::set<std::string> seen;
        alignas(inotify_event) char events[8192];
        ssize_t length = 0;
        while ((length = ::read(fd_, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<inotify_event*>(events + at);
                if (event->len > 0) seen.emplace(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_;
};

TEST_F(ExtractionConflictTest, StagingAndBackupFoldersAreNamedWithTheOperationsFreshVersion4Uuid) {
    ZipBuilder().file("a.txt", "a").write(archive);
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

    std::set<std::string> ids;
    for (int round = 0; round < 2; ++round) {
        FolderWatch watch(parent);
        auto outcome = install(ConflictPolicy::Backup);
        ASSERT_TRUE(outcome) << failure(outcome);
        const std::string& id = outcome->id;
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        EXPECT_EQ(watch.names(),
                  (std::set<std::string>{".heronwick-" + id + ".staging", ".heronwick-" + id + ".backup", "game"}));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2u) << "an operation's id was used twice";
}
#endif

#ifdef _WIN32
// A folder held open as another program may hold one, without delete
// sharing: Windows refuses to move it meanwhile.
class HeldFolder {
public:
    explicit HeldFolder(const fs::path& folder)
        : handle_(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder() { release(); }

    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};
#else
// Marks a folder immutable: even root cannot rename it then.
bool set_immutable(const fs::path& folder, bool immutable) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
#endif

TEST_F(ExtractionConflictTest, AMoveThatFailsLeavesThePreviousInstallationAndNoStaging) {
#ifdef _WIN32
    HeldFolder held(target);
    ASSERT_TRUE(held.held()) << "the target cannot be held open";
    ZipBuilder().file("a.txt", "a").write(archive);
    auto outcome = install(ConflictPolicy::Backup);
    held.release();

    EXPECT_THAT(failure(outcome), ::testing::StartsWith(kFileOperationFailed));
#else
    if (!set_immutable(target, true)) GTEST_SKIP() << "folders cannot be made immutable here (needs root on ext4)";
    ZipBuilder().file("a.txt", "a").write(archive);
    auto outcome = install(ConflictPolicy::Backup);
    set_immutable(target, false);

    EXPECT_EQ(failure(outcome), "file operation failed: Operation not permitted (os error 1)");
#endif
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(names_in(parent), std::vector<std::string>{"game"});
}

// The moves are made in the folder that was checked, held open: a link put
// in place of the parent meanwhile leads nowhere.
TEST_F(ExtractionConflictTest, MovesHappenInTheHeldParentEvenWhenItsPathNowLeadsElsewhere) {
    ZipBuilder().file("a.txt", "new").write(archive);
    std::string id = Uuid::random_v4()->to_string();
    auto staged = stage_archive(archive, target, id, kMiB, std::nullopt);
    ASSERT_TRUE(staged) << failure(staged);

    auto elsewhere = dir / "elsewhere";
    write_text(elsewhere / "game" / "precious.txt", "keep me");
#ifdef _WIN32
    // Windows holds the parent without delete sharing: it cannot be moved
    // away meanwhile, so its path keeps leading to it.
    std::error_code moved;
    fs::rename(parent, dir / "games-moved", moved);
    ASSERT_TRUE(moved) << "the held parent was moved away";
    const auto held = parent;
#else
    fs::rename(parent, dir / "games-moved");
    fs::create_directory_symlink(elsewhere, parent);
    const auto held = dir / "games-moved";
#endif

    auto replaced = staged->placement.place(ConflictPolicy::Overwrite);
    ASSERT_TRUE(replaced) << failure(replaced);
    ASSERT_TRUE(staged->placement.settle(kStateRecorded));
    EXPECT_EQ(snapshot(elsewhere),
              (std::map<std::string, std::string>{{"game", "folder"}, {"game/precious.txt", "file keep me"}}));
    EXPECT_EQ(snapshot(held), (std::map<std::string, std::string>{{"game", "folder"}, {"game/a.txt", "file new"}}));
}

// ---------------------------------------------------------------- safe_install_path

TEST_F(ExtractionTest, SafeInstallPathCreatesIntermediateFoldersBelowTheCanonicalBase) {
    auto base = dir / "base";
    fs::create_directories(base);
    // The base itself may be reached through a link; where none can be made
    // (Wine), it is given as it is, and the rest holds all the same.
    auto reached = dir / "base-link";
    if (!testing::make_folder_link(base, reached)) reached = base;

    auto path = safe_install_path(reached, "Games/Studio/Product");
    ASSERT_TRUE(path) << failure(path);
    EXPECT_EQ(*path, fs::canonical(base) / "Games/Studio/Product");
    EXPECT_TRUE(fs::is_directory(base / "Games/Studio"));
    EXPECT_FALSE(fs::exists(base / "Games/Studio/Product")) << "the target itself is left to the installer";

    // Existing folders and an existing target are fine: the conflict policy decides.
    write_text(base / "Games/Studio/Product/old.txt", "old");
    auto again = safe_install_path(base, "Games/Studio/Product");
    ASSERT_TRUE(again) << failure(again);
    EXPECT_EQ(*again, fs::canonical(base) / "Games/Studio/Product");
    write_text(base / "file-target", "x");
    EXPECT_TRUE(safe_install_path(base, "file-target"));
}

TEST_F(ExtractionTest, SafeInstallPathRefusesLinksAndEscapes) {
    auto base = dir / "base";
    auto outside = dir / "outside";
    write_text(outside / "keep.txt", "keep");
    fs::create_directories(base / "real");
    // Where no links can be made (Wine), only the cases without one are tried.
    const bool links = testing::make_folder_link(outside, base / "linked") &&
                       testing::make_folder_link(outside, base / "real/target-link") &&
                       testing::make_folder_link(dir / "nowhere", base / "dangling");
    write_text(base / "a-file", "x");
    auto root = fs::canonical(base);

    struct Case {
        fs::path relative;
        std::string details;
    };
    std::vector<Case> cases;
    if (links) {
        cases = {
            {"linked/game", "unsafe relative path in package metadata: " + path_text(root / "linked")},
            {"linked/deeper/game", "unsafe relative path in package metadata: " + path_text(root / "linked")},
            {"real/target-link", "unsafe relative path in package metadata: " + path_text(root / "real/target-link")},
            {"dangling/game", "unsafe relative path in package metadata: " + path_text(root / "dangling")},
            {"dangling", "unsafe relative path in package metadata: " + path_text(root / "dangling")},
        };
    }
    cases.insert(cases.end(),
                 {
                     {"a-file/game", "unsafe relative path in package metadata: " + path_text(root / "a-file")},
                     {"", "unsafe relative path in package metadata: "},
                     {"..", "unsafe relative path in package metadata: .."},
                     {"../outside", "unsafe relative path in package metadata: ../outside"},
                     {"real/..", "unsafe relative path in package metadata: real/.."},
                     {"real/./game", "unsafe relative path in package metadata: real/./game"},
                     {outside / "game", "unsafe relative path in package metadata: " + path_text(outside / "game")},
                 });
    for (const auto& c : cases) {
        SCOPED_TRACE(path_text(c.relative));
        auto path = safe_install_path(base, c.relative);
        EXPECT_EQ(failure(path), c.details);
#ifndef _WIN32
        EXPECT_EQ(code_of(path), "PACKAGE_SECURITY_CHECK_FAILED");
#endif
    }
    EXPECT_EQ(snapshot(outside), (std::map<std::string, std::string>{{"keep.txt", "file keep"}}));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(ExtractionTest, SafeInstallPathNeedsAnExistingBase) {
    auto path = safe_install_path(dir / "missing", "game");
#ifdef _WIN32
    EXPECT_THAT(failure(path), ::testing::StartsWith(kFileOperationFailed));
#else
    EXPECT_EQ(failure(path), "file operation failed: No such file or directory (os error 2)");
    EXPECT_EQ(code_of(path), "LOCAL_OPERATION_FAILED");
#endif
}

}  // namespace
}  // namespace morvane
