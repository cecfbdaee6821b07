#include "host/cli/error_line.hpp"

#include <array>
#include <regex>

#include "host/cli/friendly_error_texts.hpp"

namespace morvane::cli {
namespace {

// Word boundaries as the interface's pattern has them.
const std::regex kCodeWord(R"(\b[A-Z][A-Z0-9_]{2,}\b)");
const std::regex kCodeExact(R"(^[A-Z][A-Z0-9_]{2,}$)");
const std::regex kHttpStatusText(R"(^API returned HTTP [^:]*: ([\s\S]*)$)");

bool is_code(const Json& value) {
    return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), kCodeExact);
}

// Account commands fail with the service's status and body; the body's code is
// what turns a wrong password into its friendly text, since the first
// upper-case word of such a text is always "API".
std::string service_code(const std::string& message) {
    std::smatch match;
    if (!std::regex_match(message, match, kHttpStatusText)) return {};
    Json body = Json::parse(match[1].str(), nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return {};
    auto member = [](const Json& object, const char* key) {
        return object.is_object() && object.contains(key) ? object.at(key) : Json();
    };
    Json error = member(body, "error");
    for (const Json& candidate : {member(body, "code"), member(error, "code"), error}) {
        if (is_code(candidate)) return candidate.get<std::string>();
    }
    return {};
}

std::string friendly_text(std::string_view code) {
    for (const auto& [known, text] : kFriendlyErrorTexts) {
        if (known == code) return std::string(text);
    }
    return {};
}

}  // namespace

CommandError describe_error(const Json& error, std::string_view fallback) {
    CommandError described;
    if (error.is_object()) {
        described.code = json::text_member(error, "code");
        described.details = json::text_member(error, "details");
        described.message = json::text_member(error, "message");
    } else if (error.is_string()) {
        described.message = error.get<std::string>();
    }
    if (described.code.empty()) described.code = service_code(described.message);
    if (described.code.empty()) {
        std::smatch match;
        if (std::regex_search(described.message, match, kCodeWord)) described.code = match[0].str();
    }
    if (described.code.empty()) described.code = "UNKNOWN_ERROR";
    if (auto friendly = friendly_text(described.code); !friendly.empty())
        described.message = friendly;
    if (described.message.empty()) described.message = fallback;
    return described;
}

std::string format_error(const CommandError& error) {
    if (error.details.empty()) return error.message + " (код: " + error.code + ")";
    return error.message + " (код: " + error.code + "; причина: " + error.details + ")";
}

}  // namespace morvane::cli
