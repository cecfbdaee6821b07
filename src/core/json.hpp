// Strict reading and ordered writing of JSON.
//
// Records from outside are read strictly: a member given twice, a missing
// required member, a wrong type, a negative or fractional number where an
// unsigned integer is expected, or text after the value is an error. Unknown
// members are ignored. Objects keep their members in insertion order so that
// records we write come out in their documented order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane {

using Json = nlohmann::ordered_json;

namespace json {

// Parses one JSON value; whitespace around it is allowed, anything else is not.
std::expected<Json, std::string> parse_strict(std::string_view text);

// One line of compact JSON; invalid UTF-8 inside strings becomes U+FFFD.
std::string to_text(const Json& value);

// Describes a value the way a type error names it: "integer `5`", "a map".
std::string describe(const Json& value);

// A member's text, or "" when the object lacks it or it is not a string: for
// records the launcher made itself, read leniently for display.
std::string text_member(const Json& object, std::string_view key);

// Value-level decoders; the error is a description such as
// "invalid type: integer `5`, expected a string".
std::expected<std::string, std::string> as_string(const Json& value);
std::expected<bool, std::string> as_bool(const Json& value);
std::expected<std::uint64_t, std::string> as_u64(const Json& value);
std::expected<std::uint8_t, std::string> as_u8(const Json& value);
std::expected<std::uint32_t, std::string> as_u32(const Json& value);

// Reads the members of one object. Errors name the member.
class ObjectReader {
public:
    static std::expected<ObjectReader, std::string> of(const Json& value);

    // nullptr when absent
    const Json* find(std::string_view key) const;

    std::expected<std::string, std::string> string(std::string_view key) const;
    // absent and null both read as nothing
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    std::expected<std::uint8_t, std::string> u8(std::string_view key) const;
    std::expected<std::reference_wrapper<const Json>, std::string> object(std::string_view key) const;
    std::expected<std::reference_wrapper<const Json>, std::string> array(std::string_view key) const;

private:
    explicit ObjectReader(const Json& object) : object_(&object) {}
    std::expected<std::reference_wrapper<const Json>, std::string> required(std::string_view key) const;

    const Json* object_;
};

std::string missing_field(std::string_view key);

}  // namespace json
}  // namespace morvane
