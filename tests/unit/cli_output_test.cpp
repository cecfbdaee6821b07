// The terminal's failure line must read exactly like the interface's, and the
// progress output must stay usable both on a terminal and in a log.
#include <gtest/gtest.h>

#include <sstream>

#include "host/cli/error_line.hpp"
#include "host/cli/progress.hpp"

namespace morvane::cli {
namespace {

// A failed answer as the dispatcher gives it: the wire form, and the typed
// failure where there is one.
Answer failed(Json wire) { return Answer{false, std::move(wire), std::nullopt}; }
Answer failed_text(LauncherError error) { return Answer::failure(std::move(error), FailureStyle::Text); }

struct LineCase {
    const char* name;
    Answer error;
    const char* fallback;
    const char* line;
};

TEST(CliErrorLine, ReadsRecordsAndTextsAsTheInterfaceDoes) {
    const std::vector<LineCase> cases = {
        {"record with details",
         failed(Json{{"code", "PRODUCT_NOT_INSTALLED"},
                     {"message", "Продукт не установлен."},
                     {"details", "product is not installed"}}),
         "x", "Продукт не установлен. (код: PRODUCT_NOT_INSTALLED; причина: product is not installed)"},
        {"record without details", failed(Json{{"code", "MORVANE_RUNNING"}, {"message", "m"}, {"details", ""}}), "x",
         "m (код: MORVANE_RUNNING)"},
        {"wrong password: the body's code picks the friendly text",
         failed_text(ApiError::http_status(401, "{\"code\":\"INVALID_CREDENTIALS\",\"message\":\"bad\"}")), "x",
         "Неверный email или пароль. (код: INVALID_CREDENTIALS)"},
        {"code nested in the body's error member",
         failed_text(ApiError::http_status(403, "{\"error\":{\"code\":\"EMAIL_NOT_VERIFIED\"}}")), "x",
         "Сначала подтвердите email. (код: EMAIL_NOT_VERIFIED)"},
        {"a transfer refused by the service: the body's code as well",
         failed_text(DownloadError::from(ApiError::http_status(401, "{\"code\":\"INVALID_CREDENTIALS\"}"))), "x",
         "Неверный email или пароль. (код: INVALID_CREDENTIALS)"},
        {"a body that is not JSON falls back to the first code-like word",
         failed_text(ApiError::http_status(502, "upstream down")), "x",
         "API returned HTTP 502 Bad Gateway: upstream down (код: API)"},
        {"a text without any code", failed_text(AuthError{"authenticated session is unavailable"}), "x",
         "authenticated session is unavailable (код: UNKNOWN_ERROR)"},
        {"nothing readable takes the fallback", failed(nullptr), "Не удалось загрузить каталог.",
         "Не удалось загрузить каталог. (код: UNKNOWN_ERROR)"},
        {"a record's friendly code wins over its message",
         failed(Json{{"code", "NICKNAME_TAKEN"}, {"message", "taken"}, {"details", "d"}}), "x",
         "Этот никнейм уже занят. (код: NICKNAME_TAKEN; причина: d)"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_error(describe_error(c.error, c.fallback)), c.line) << c.name;
}

// A plain text's code is its first whole word of a capital and two or more
// capitals, digits or "_", as the interface's /\b[A-Z][A-Z0-9_]{2,}\b/ finds it.
TEST(CliErrorLine, APlainTextsCodeIsItsFirstCodeWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"neither XDG_DATA_HOME nor HOME names an absolute folder", "XDG_DATA_HOME"},
        {"Cannot autolaunch D-Bus without X11 $DISPLAY", "X11"},
        {"aAPI and APIs but not AB", "UNKNOWN_ERROR"},
        {"ЖAPI: Cyrillic letters are not word characters", "API"},
        {"_API is a word that starts with an underscore", "UNKNOWN_ERROR"},
        {"ends with a code: SQL", "SQL"},
        {"API2_X then ZZZ", "API2_X"},
        {"", "UNKNOWN_ERROR"},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(describe_error(Answer::text(text)).code, code) << text;
}

// A backend code that the interface words itself (friendlyErrorTexts.json)
// is worded as the code table words it, so that the window, the terminal
// and the record all say the same.
TEST(CliErrorLine, CommandErrorRecordsComeOutAsTheBackendMadeThem) {
    const std::pair<LauncherError, std::string> cases[] = {
        {PackageError::with(PackageError::Kind::MorvaneRunning), "MORVANE_RUNNING"},
        {PackageError::in_use("replays", "replays.cfg is held open by another program"), "PRODUCT_IN_USE"},
        {PackageError::with(PackageError::Kind::Cancelled), "INSTALLATION_CANCELLED"},
        {AuthError::unstored({"Cannot create an item in a locked collection", true}), "KEYRING_LOCKED"},
    };
    for (const auto& [error, code] : cases) {
        SCOPED_TRACE(code);
        Answer answer = Answer::failure(error, FailureStyle::Record);
        auto described = describe_error(answer);
        EXPECT_EQ(described.to_json(), answer.value);
        EXPECT_EQ(format_error(described),
                  std::string(message_for_code(code)) + " (код: " + code + "; причина: " + error.display() + ")");
    }
}

TEST(CliProgress, FormatsSizesAndBars) {
    EXPECT_EQ(format_bytes(0), "0 B");
    EXPECT_EQ(format_bytes(1023), "1023 B");
    EXPECT_EQ(format_bytes(1536), "1.5 KiB");
    EXPECT_EQ(format_bytes(5 * 1024 * 1024), "5.0 MiB");
    EXPECT_EQ(render_bar(512, 1024, 50, std::nullopt, 10), "[#####-----]  50%  512 B / 1.0 KiB");
    EXPECT_EQ(render_bar(1024, 1024, 100, 2048.0, 4), "[####] 100%  1.0 KiB / 1.0 KiB  2.0 KiB/s");
    EXPECT_EQ(render_bar(0, 0, 250, std::nullopt, 4), "[####] 100%  0 B / 0 B");
}

Json download(std::uint64_t done, std::uint64_t total, unsigned percent) {
    return Json{{"productId", "p"}, {"downloadedBytes", done}, {"totalBytes", total}, {"percent", percent}};
}

Json phase(const char* name) { return Json{{"productId", "p"}, {"phase", name}}; }

TEST(CliProgress, PlainOutputPrintsATenthOnceAndThePhases) {
    std::ostringstream out;
    InstallProgress progress(out, false);
    auto start = InstallProgress::Clock::now();
    progress.on_event("installation-progress", phase("downloading"), start);
    progress.on_event("download-progress", download(0, 2048, 0), start);
    progress.on_event("download-progress", download(100, 2048, 4), start + std::chrono::milliseconds(100));
    progress.on_event("download-progress", download(1024, 2048, 50), start + std::chrono::seconds(1));
    progress.on_event("download-progress", download(2048, 2048, 100), start + std::chrono::seconds(2));
    progress.on_event("installation-progress", phase("installing"), start);
    progress.on_event("installation-progress", phase("completed"), start);
    progress.finish();
    EXPECT_EQ(out.str(),
              "downloading...\n"
              "downloaded 0% (0 B of 2.0 KiB)\n"
              "downloaded 50% (1.0 KiB of 2.0 KiB, 1.0 KiB/s)\n"
              "downloaded 100% (2.0 KiB of 2.0 KiB, 1.0 KiB/s)\n"
              "installing...\n");
}

TEST(CliProgress, TerminalBarRedrawsInPlaceAndEndsItsLineBeforeThePhase) {
    std::ostringstream out;
    InstallProgress progress(out, true);
    auto start = InstallProgress::Clock::now();
    progress.on_event("download-progress", download(0, 1024, 0), start);
    // Too soon after the last frame: not drawn.
    progress.on_event("download-progress", download(10, 1024, 0), start + std::chrono::milliseconds(10));
    progress.on_event("download-progress", download(1024, 1024, 100), start + std::chrono::milliseconds(20));
    progress.on_event("installation-progress", phase("installing"), start);
    progress.finish();
    std::string text = out.str();
    EXPECT_EQ(text.find("10 B"), std::string::npos) << text;
    EXPECT_EQ(text,
              "\r[------------------------------]   0%  0 B / 1.0 KiB\033[K"
              "\r[##############################] 100%  1.0 KiB / 1.0 KiB\033[K\n"
              "installing...\n");
}

// A check of several products, or a repair's check and then its transfer:
// each count starts a bar or a run of lines of its own.
TEST(CliProgress, EachProductsCheckAndEachStepHasItsOwnLines) {
    auto verified = [](const char* product, std::uint64_t done, std::uint64_t total, unsigned percent) {
        return Json{{"productId", product}, {"verifiedBytes", done}, {"totalBytes", total}, {"percent", percent}};
    };
    {
        std::ostringstream out;
        InstallProgress progress(out, false);
        auto start = InstallProgress::Clock::now();
        progress.on_event("verification-progress", verified("a", 0, 100, 0), start);
        progress.on_event("verification-progress", verified("a", 100, 100, 100), start);
        progress.on_event("verification-progress", verified("b", 0, 2048, 0), start);
        progress.on_event("verification-progress", verified("b", 2048, 2048, 100), start);
        progress.on_event("installation-progress", Json{{"productId", "b"}, {"phase", "downloading"}}, start);
        Json fetched = download(0, 10, 0);
        fetched["productId"] = "b";
        progress.on_event("download-progress", fetched, start);
        progress.finish();
        EXPECT_EQ(out.str(),
                  "verified 0% (0 B of 100 B)\n"
                  "verified 100% (100 B of 100 B)\n"
                  "verified 0% (0 B of 2.0 KiB)\n"
                  "verified 100% (2.0 KiB of 2.0 KiB)\n"
                  "downloading...\n"
                  "downloaded 0% (0 B of 10 B)\n");
    }
    {
        std::ostringstream out;
        InstallProgress progress(out, true);
        auto start = InstallProgress::Clock::now();
        progress.on_event("verification-progress", verified("a", 100, 100, 100), start);
        progress.on_event("verification-progress", verified("b", 0, 100, 0), start + std::chrono::milliseconds(10));
        progress.finish();
        EXPECT_EQ(out.str(),
                  "\r[##############################] 100%  100 B / 100 B\033[K\n"
                  "\r[------------------------------]   0%  0 B / 100 B\033[K\n");
    }
}

}  // namespace
}  // namespace morvane::cli
