#include "core/uuid.hpp"

#include "core/random.hpp"

namespace morvane {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::string_view body = text;
    if (starts_with_ignore_case(body, "urn:uuid:")) {
        body.remove_prefix(9);
        if (body.size() != 36) return std::unexpected("invalid UUID length in urn form");
    } else if (!body.empty() && body.front() == '{') {
        if (body.size() < 2 || body.back() != '}') return std::unexpected("unclosed brace in UUID");
        body = body.substr(1, body.size() - 2);
    }
    bool hyphenated = body.size() == 36;
    if (!hyphenated && body.size() != 32) {
        return std::unexpected("invalid UUID length: expected 32 or 36 characters, found " +
                               std::to_string(body.size()));
    }
    Uuid uuid;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return std::unexpected("invalid UUID group separator at position " + std::to_string(i));
            continue;
        }
        int v = hex_value(c);
        if (v < 0) return std::unexpected("invalid UUID character at position " + std::to_string(i));
        auto& byte = uuid.bytes_[digit / 2];
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
        ++digit;
    }
    return uuid;
}

std::expected<Uuid, std::string> Uuid::random_v4() {
    Uuid uuid;
    if (!fill_random(uuid.bytes_)) {
        return std::unexpected("the random generator is unavailable");
    }
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes_[i] >> 4];
        out += kDigits[bytes_[i] & 0x0F];
    }
    return out;
}

}  // namespace morvane
