#include "host/cli/error_line.hpp"

#include "host/cli/friendly_error_texts.hpp"

namespace morvane::cli {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_code_char(char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; }
bool is_word_char(char c) { return is_code_char(c) || (c >= 'a' && c <= 'z'); }

// A capital letter, then at least two capitals, digits or underscores.
bool is_code(std::string_view text) {
    if (text.size() < 3 || !is_upper(text.front())) return false;
    for (char c : text) {
        if (!is_code_char(c)) return false;
    }
    return true;
}

// The first whole word of the text that is a code, as the interface finds
// one in a plain text: words are runs of ASCII letters, digits and "_".
std::string first_code_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_word_char(text[end])) ++end;
        if (auto word = text.substr(i, end - i); is_code(word)) return std::string(word);
        i = end;
    }
    return {};
}

// An account command's failure is the service's status and body; the body's
// code is what turns a wrong password into its friendly text.
std::string service_code(const ApiError& error) {
    if (error.kind != ApiError::Kind::HttpStatus) return {};
    Json body = Json::parse(error.description, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object()) return {};
    auto member = [](const Json& object, const char* key) {
        return object.is_object() && object.contains(key) ? object.at(key) : Json();
    };
    Json nested = member(body, "error");
    for (const Json& candidate : {member(body, "code"), member(nested, "code"), nested}) {
        if (candidate.is_string() && is_code(candidate.get_ref<const std::string&>()))
            return candidate.get<std::string>();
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

CommandError describe_error(const Answer& answer, std::string_view fallback) {
    CommandError described;
    const Json& error = answer.value;
    if (error.is_object()) {
        described.code = json::text_member(error, "code");
        described.details = json::text_member(error, "details");
        described.message = json::text_member(error, "message");
    } else if (error.is_string()) {
        described.message = error.get<std::string>();
    }
    if (described.code.empty() && answer.error) {
        if (const auto* api = answer.error->get_if<ApiError>()) described.code = service_code(*api);
        if (const auto* download = answer.error->get_if<DownloadError>(); download && download->api)
            described.code = service_code(*download->api);
    }
    if (described.code.empty()) described.code = first_code_word(described.message);
    if (described.code.empty()) described.code = "UNKNOWN_ERROR";
    if (auto friendly = friendly_text(described.code); !friendly.empty()) described.message = friendly;
    if (described.message.empty()) described.message = fallback;
    return described;
}

std::string format_error(const CommandError& error) {
    if (error.details.empty()) return error.message + " (код: " + error.code + ")";
    return error.message + " (код: " + error.code + "; причина: " + error.details + ")";
}

}  // namespace morvane::cli
