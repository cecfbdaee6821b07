#include "core/json.hpp"

#include <set>
#include <vector>

namespace morvane::json {
namespace {

struct DuplicateMember {
    std::string key;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the bracket is noise to anyone reading the failure.
std::string without_exception_tag(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return std::string(what);
}

std::string type_error(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

template <class Unsigned>
std::expected<Unsigned, std::string> as_unsigned(const Json& value, std::string_view expected) {
    // Parsed non-negative integers are unsigned; built ones may be signed.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<Unsigned>::max()) {
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " +
                                   std::string(expected));
        }
        return static_cast<Unsigned>(n);
    }
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected " +
                               std::string(expected));
    }
    return std::unexpected(type_error(value, expected));
}

std::string in_member(std::string_view key, const std::string& description) {
    return description + " at member `" + std::string(key) + "`";
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    auto track = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                if (!open_objects.back().insert(key).second) throw DuplicateMember{key};
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), track);
    } catch (const DuplicateMember& dup) {
        return std::unexpected("duplicate member `" + dup.key + "`");
    } catch (const Json::exception& e) {
        return std::unexpected(without_exception_tag(e.what()));
    }
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + to_text(value) + "`";
        case Json::value_t::number_float:
            return "floating point `" + to_text(value) + "`";
        case Json::value_t::string:
            return "string " + to_text(value);
        case Json::value_t::array:
            return "a sequence";
        case Json::value_t::object:
            return "a map";
        default:
            return "a value";
    }
}

std::expected<std::string, std::string> as_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(type_error(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(type_error(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::uint64_t, std::string> as_u64(const Json& value) {
    return as_unsigned<std::uint64_t>(value, "an unsigned 64-bit integer");
}

std::expected<std::uint32_t, std::string> as_u32(const Json& value) {
    return as_unsigned<std::uint32_t>(value, "an unsigned 32-bit integer");
}

std::expected<std::uint8_t, std::string> as_u8(const Json& value) {
    return as_unsigned<std::uint8_t>(value, "an integer from 0 to 255");
}

std::string missing_field(std::string_view key) { return "missing member `" + std::string(key) + "`"; }

std::expected<ObjectReader, std::string> ObjectReader::of(const Json& value) {
    if (!value.is_object()) return std::unexpected(type_error(value, "a map"));
    return ObjectReader(value);
}

const Json* ObjectReader::find(std::string_view key) const {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

std::expected<std::reference_wrapper<const Json>, std::string> ObjectReader::required(std::string_view key) const {
    const Json* member = find(key);
    if (member == nullptr) return std::unexpected(missing_field(key));
    return std::cref(*member);
}

namespace {
template <class Decoder>
auto member(const ObjectReader& reader, std::string_view key, Decoder decode)
    -> decltype(decode(std::declval<const Json&>())) {
    const Json* value = reader.find(key);
    if (value == nullptr) return std::unexpected(missing_field(key));
    auto decoded = decode(*value);
    if (!decoded) return std::unexpected(in_member(key, decoded.error()));
    return decoded;
}
}  // namespace

std::expected<std::string, std::string> ObjectReader::string(std::string_view key) const {
    return member(*this, key, as_string);
}

std::expected<std::optional<std::string>, std::string> ObjectReader::optional_string(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    auto text = as_string(*value);
    if (!text) return std::unexpected(in_member(key, text.error()));
    return std::optional<std::string>{std::move(*text)};
}

std::expected<bool, std::string> ObjectReader::boolean(std::string_view key) const {
    return member(*this, key, as_bool);
}

std::expected<std::uint64_t, std::string> ObjectReader::u64(std::string_view key) const {
    return member(*this, key, as_u64);
}

std::expected<std::uint32_t, std::string> ObjectReader::u32(std::string_view key) const {
    return member(*this, key, as_u32);
}

std::expected<std::uint8_t, std::string> ObjectReader::u8(std::string_view key) const {
    return member(*this, key, as_u8);
}

std::expected<std::reference_wrapper<const Json>, std::string> ObjectReader::object(std::string_view key) const {
    auto value = required(key);
    if (value && !value->get().is_object()) return std::unexpected(in_member(key, type_error(value->get(), "a map")));
    return value;
}

std::expected<std::reference_wrapper<const Json>, std::string> ObjectReader::array(std::string_view key) const {
    auto value = required(key);
    if (value && !value->get().is_array())
        return std::unexpected(in_member(key, type_error(value->get(), "a sequence")));
    return value;
}

}  // namespace morvane::json
