// The system's error texts: English where Windows has English messages, the
// system's own language on a Windows without them (a Russian one, say), and
// a generic text only when neither answers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/text.hpp"

namespace morvane::platform::windows {
namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kSystemsChoice = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

TEST(ErrorTextTest, EnglishElseTheSystemsLanguageElseAGenericText) {
    struct Case {
        const char* what;
        std::map<LANGID, std::wstring> installed;  // the messages the fake system has
        std::string text;
        std::vector<LANGID> asked;
    };
    const Case cases[] = {
        {"English installed",
         {{kEnglish, L"Access is denied.\r\n"}, {kSystemsChoice, L"Отказано в доступе.\r\n"}},
         "Access is denied (os error 5)",
         {kEnglish}},
        // FormatMessageW answers ERROR_RESOURCE_LANG_NOT_FOUND for English.
        {"a Russian Windows without English messages",
         {{kSystemsChoice, L"Отказано в доступе.\r\n"}},
         "Отказано в доступе (os error 5)",
         {kEnglish, kSystemsChoice}},
        {"no message at all", {}, "Windows error (os error 5)", {kEnglish, kSystemsChoice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LANGID> asked;
        auto lookup = [&](DWORD code, LANGID language) -> std::optional<std::wstring> {
            EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            asked.push_back(language);
            auto found = c.installed.find(language);
            if (found == c.installed.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(error_text(ERROR_ACCESS_DENIED, lookup), c.text);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(ErrorTextTest, TheSystemAnswersInEitherWay) {
    const std::string english = error_text(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(english.ends_with(" (os error 5)")) << english;
    EXPECT_FALSE(english.starts_with("Windows error")) << english;
    // The language the system picks, as a Windows without English messages
    // is asked.
    auto no_english = [](DWORD code, LANGID language) -> std::optional<std::wstring> {
        if (language == kEnglish) return std::nullopt;
        return system_message(code, language);
    };
    const std::string picked = error_text(ERROR_ACCESS_DENIED, no_english);
    EXPECT_TRUE(picked.ends_with(" (os error 5)")) << picked;
    EXPECT_FALSE(picked.starts_with("Windows error")) << picked;
    // A number the system has no message for.
    EXPECT_EQ(error_text(0x2000FFFF), "Windows error (os error 536936447)");
}

}  // namespace
}  // namespace morvane::platform::windows
