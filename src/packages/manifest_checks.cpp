#include "packages/manifest_checks.hpp"

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

PackageError unsafe(std::string_view text) {
    return PackageError::with(PackageError::Kind::UnsafeMetadataPath, std::string(text));
}

// Decodes one UTF-8 code point; invalid bytes come back as themselves so the
// control-character rule still sees them.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // Needs i below the text's size and moves it on by at least one byte, so the caller's loop
    // ends. The lead byte gives the length, and 0x7F >> length masks off its marker bits. For C3
    // A9 the length is 2, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9.
    auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
    if (i + static_cast<std::size_t>(length) > text.size()) length = 1;
    // A lead byte must not swallow what follows unless it really continues
    // the sequence: "\xF0" before a NUL would otherwise hide the NUL.
    for (int k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) length = 1;
    }
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    return value;
}

// Windows takes a name for a device whatever follows the stem, spaces
// before the extension included ("CON .txt" is CON), and counts the Latin-1
// superscripts ¹ ² ³ as digits of COM and LPT.
bool is_reserved_device_name(std::string_view segment) {
    std::string stem(segment.substr(0, segment.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    for (const char* name : {"CON", "PRN", "AUX", "NUL"}) {
        if (stem == name) return true;
    }
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
    std::string_view number = std::string_view(stem).substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool is_safe_segment(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    // One name is one folder: a separator would nest folders, and on Windows
    // a colon names an alternate data stream of the file before it.
    if (text.find_first_of("/\\:") != std::string_view::npos) return false;
    if (text.back() == ' ' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next_code_point(text, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        switch (c) {
            case '"':
            case '*':
            case '<':
            case '>':
            case '?':
            case '|':
                return false;
            default:
                break;
        }
    }
    return !is_reserved_device_name(text);
}

std::expected<std::string, PackageError> safe_segment(std::string_view text) {
    if (!is_safe_segment(text)) return std::unexpected(unsafe(text));
    return std::string(text);
}

std::expected<std::filesystem::path, PackageError> safe_relative_path(std::string_view text) {
    // Refusing ":" and the backslash keeps drive prefixes out of the pieces, so /= below appends
    // to the path and does not start it anew.
    if (text.empty() || text.front() == '/' || text.find_first_of("\\:") != std::string_view::npos)
        return std::unexpected(unsafe(text));
    std::filesystem::path path;
    std::size_t start = 0;
    while (true) {
        auto slash = text.find('/', start);
        auto piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A doubled or trailing slash gives an empty piece, so "bin//a" and "bin/" are refused.
        if (!is_safe_segment(piece)) return std::unexpected(unsafe(text));
        path /= path_from_text(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return path;
}

std::expected<void, PackageError> check_manifest(const PackageManifest& manifest, std::string_view product_identifier,
                                                 std::string_view version) {
    // The digest is tested for the length of 32 bytes in hex, not for its characters.
    bool accepted = manifest.schema_version == 1 && manifest.product_id == product_identifier &&
                    manifest.version == version && manifest.package.format == PackageFormat::Zip &&
                    manifest.package.type != PackageType::File && manifest.compatibility.platform == "windows" &&
                    manifest.compatibility.architecture == "x64" && manifest.package.sha256.size() == 64;
    if (!accepted) return std::unexpected(PackageError::with(PackageError::Kind::UnsupportedManifest));
    return {};
}

std::expected<std::filesystem::path, PackageError> managed_location(std::string_view slug, std::string_view version) {
    MORVANE_TRY(slug_segment, safe_segment(slug));
    MORVANE_TRY(version_segment, safe_segment(version));
    return path_from_text(*slug_segment) / "versions" / path_from_text(*version_segment);
}

bool authorization_agrees(const DownloadAuthorization& authorization, std::string_view product_id,
                          std::string_view version, const PackageManifest& manifest) {
    return authorization.product_id == product_id && authorization.version == version &&
           authorization.size == manifest.package.size && sha256_equal(authorization.sha256, manifest.package.sha256);
}

}  // namespace morvane
