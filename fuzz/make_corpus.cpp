// Writes the seed corpus of every fuzz target into the folder named on the
// command line: real package archives and malicious ones (escaping names,
// links, case twins, lying sizes, too many entries), service records,
// channel messages, versions, UUIDs and paths. Run by scripts/fuzz and the
// fuzz suite before the targets.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/zip_builder.hpp"

namespace fs = std::filesystem;
using morvane::testing::ZipBuilder;

namespace {

void text_seeds(const fs::path& folder, const std::vector<std::string>& seeds) {
    fs::create_directories(folder);
    for (std::size_t i = 0; i < seeds.size(); ++i)
        morvane::testing::write_bytes(folder / ("seed-" + std::to_string(i)), seeds[i]);
}

ZipBuilder package() {
    ZipBuilder zip;
    zip.directory("bin/").file("bin/start.sh", "#!/bin/sh\necho morvane\n").unix_mode(0100755);
    zip.directory("data/").file("data/readme.txt", std::string(300, 'r')).file("data/Nested/level.bin", "\x01\x02\x03");
    zip.file("data/stored.txt", "kept as it is").stored();
    return zip;
}

void archives(const fs::path& folder) {
    fs::create_directories(folder);
    auto at = [&](const std::string& name) { return folder / (name + ".zip"); };

    package().write(at("package"));
    // libzip writes no file for an archive without entries: the end record alone.
    morvane::testing::write_bytes(at("empty"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    ZipBuilder()
        .file("bin/start.sh", "#!/bin/sh\n")
        .attributes(ZIP_OPSYS_DOS, 0x20)
        .directory("Docs\\")
        .file("Руководство.txt", "utf-8 name")
        .write(at("windows-tool"));
    ZipBuilder().file("\x8e\xa0\xa9\xab.txt", "cp437 name").cp437_name().write(at("cp437"));

    ZipBuilder().file("ok.txt", "x").file("../escape.txt", "out").write(at("traversal"));
    ZipBuilder().file("a/b/../../../escape.txt", "out").write(at("deep-traversal"));
    ZipBuilder().file("/tmp/absolute.txt", "out").write(at("absolute"));
    ZipBuilder().file("..\\escape.txt", "out").write(at("backslash"));
    ZipBuilder().file("C:/escape.txt", "out").write(at("drive"));
    ZipBuilder().file("dir/./file.txt", "dot").write(at("dot-segment"));
    ZipBuilder().file("link", "../../outside").unix_mode(0120777).file("link/through.txt", "x").write(at("symlink"));
    ZipBuilder().directory("dir/").unix_mode(0120777).write(at("symlink-directory"));
    ZipBuilder().file("fifo").unix_mode(0010644).write(at("fifo"));
    ZipBuilder().file("Readme.txt", "one").file("README.TXT", "two").write(at("case-twins"));
    ZipBuilder().file("ÄRGER.txt", "one").file("ärger.txt", "two").write(at("unicode-case-twins"));
    ZipBuilder().file("a", "file").file("a/b", "below a file").write(at("file-then-folder"));
    ZipBuilder().file("con.txt", "device name").write(at("device-name"));
    ZipBuilder().file("trailing. ", "dot and space").write(at("trailing"));

    ZipBuilder().file("first.txt", "1").file("other.txt", "2").write(at("same-name"));
    morvane::testing::rename_entry(at("same-name"), "other.txt", "first.txt");

    package().write(at("oversize"));
    morvane::testing::set_declared_size(at("oversize"), "data/readme.txt", 0xFFFFFFF0u);
    package().write(at("undersize"));
    morvane::testing::set_declared_size(at("undersize"), "data/readme.txt", 10);
    package().write(at("damaged"));
    morvane::testing::damage_entry_data(at("damaged"), "data/readme.txt", 3);
    // Compresses to little and expands past the smallest expansion limit.
    ZipBuilder().file("zeros.bin", std::string(65 * 1024 * 1024, '\0')).write(at("expands"));

    ZipBuilder many;
    for (int i = 0; i <= 10000; ++i) many.file(std::to_string(i), {}).stored();
    many.write(at("too-many-entries"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_corpus <folder>\n";
        return 2;
    }
    fs::path out = argv[1];
    try {
        archives(out / "extraction");
        text_seeds(out / "semver", {"1.2.3", "0.0.0", "1.0.0-alpha.1+build.5\n1.0.0-alpha\n1.0.0",
                                    "18446744073709551615.0.0-0.3.7+exp.sha.5114f85",
                                    "1.0.0-rc.1\n1.0.0-rc.1+b\n1.0.0-beta.11", "2.0.0\nv2.0.0\n01.2.3"});
        text_seeds(out / "uuid",
                   {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                    "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
                    "{67e5504410b1426f9247bb680e5fe0c8}"});
        const std::string id = "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"";
        const std::string manifest =
            R"({"schema_version":1,"product_id":"morvane","version":"1.4.0","package":{"type":"archive","format":"zip","size":1024,"sha256":")" +
            std::string(64, 'a') +
            R"("},"installation":{"target":"game_directory","subdirectory":"mods/morvane","conflict_policy":"backup"},"compatibility":{"platform":"windows","architecture":"x64"},"launch":{"executable":"bin/start.sh"}})";
        const std::string user =
            R"({"id":)" + id +
            R"(,"email":"player@morvane.test","nickname":"Цапля","player_id":null,"email_verified":true,"created_at":"2026-01-01T00:00:00Z"})";
        text_seeds(
            out / "records",
            {user, R"({"access_token":"a.b.c","refresh_token":"r","user":)" + user + "}",
             R"({"items":[{"id":)" + id +
                 R"(,"slug":"morvane","name":"Morvane","description":"voice","latest_version":"1.4.0"}]})",
             manifest,
             R"({"version":"1.4.0","manifest":)" + manifest +
                 R"(,"artifacts":[{"platform":"windows","architecture":"x64","size":1024,"sha256":"00","available":true}]})",
             R"({"product_id":)" + id + R"(,"artifact_id":)" + id +
                 R"(,"version":"1.4.0","url":"https://127.0.0.1/a.zip","size":1,"sha256":"ab"})",
             R"({"email":"a@b","password":"p","rememberMe":true})", R"({"nickname":"n","playerId":"p"})",
             R"({"currentPassword":"a","newPassword":"b","newPasswordConfirmation":"b"})", R"({"a":1,"a":2})",
             R"([1.5e308,-0.0,18446744073709551616,"\ud83d\ude00"])"});
        text_seeds(out / "handoff",
                   {R"({"version":1,"type":"auth_request","product_code":"morvane","code_challenge":")" +
                        std::string(43, 'A') + "\"}\n",
                    // More lines after the message: the reader hands over the first.
                    R"({"version":1,"type":"auth_request","product_code":"morvane","code_challenge":")" +
                        std::string(43, 'B') + "\"}\n\n\n",
                    R"({"version":1,"type":"auth_result","status":"accepted"})"
                    "\n",
                    R"({"version":1,"type":"auth_result","status":"rejected"})"
                    "\n",
                    R"({"version":256,"type":"auth_request"})"
                    "\n"});
        text_seeds(out / "paths", {"bin/start.sh", "mods/morvane", "../escape", "a/./b", "CON.txt", "dir/up/x", "out/x",
                                   "file-link", "dir", "C:/x", "a\\b", "name. ", "папка/файл"});
    } catch (const std::exception& failure) {
        std::cerr << "make_corpus: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
