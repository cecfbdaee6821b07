// The resources of the built programs, read back through the Windows API as
// Explorer and the loader read them: the manifest (and whether it makes an
// activation context), the version resource and the icon's sizes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "beside_this_program.hpp"

namespace morvane {
namespace {

enum class Kind { Console, Window };

struct Program {
    const char* relative_path;
    Kind kind;
};

std::vector<Program> programs() {
    std::vector<Program> list{{CONSOLE_PROGRAM, Kind::Console}};
#ifdef WINDOW_PROGRAM
    list.push_back({WINDOW_PROGRAM, Kind::Window});
#endif
    return list;
}

class Module {
public:
    explicit Module(const std::filesystem::path& path)
        : module_(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return module_; }

    std::optional<std::string> resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = ::FindResourceW(module_, name, type);
        if (found == nullptr) return std::nullopt;
        HGLOBAL loaded = ::LoadResource(module_, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        if (bytes == nullptr) return std::nullopt;
        return std::string(bytes, ::SizeofResource(module_, found));
    }

private:
    HMODULE module_;
};

class ResourcesTest : public ::testing::TestWithParam<Program> {
protected:
    // With backslashes: the loader takes no others.
    std::filesystem::path path() const {
        return testing::beside_this_program(GetParam().relative_path).lexically_normal();
    }
};

TEST_P(ResourcesTest, TheManifestAsksWhatTheProgramNeeds) {
    Module module(path());
    ASSERT_NE(module.get(), nullptr) << path();
    // RT_MANIFEST, which MinGW's headers give in narrow form only.
    auto manifest = module.resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_TRUE(manifest.has_value());
    const bool window = GetParam().kind == Kind::Window;
    struct Setting {
        const char* text;
        bool wanted;
    };
    const Setting settings[] = {
        {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", true},
        {"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", true},
        {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>", true},
        {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
         true},
        {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", window},
        {"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>", window},
        {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
         "PerMonitor</dpiAwareness>",
         window},
    };
    for (const auto& setting : settings)
        EXPECT_EQ(manifest->find(setting.text) != std::string::npos, setting.wanted) << setting.text << "\nin\n"
                                                                                     << *manifest;
}

// The loader parses the manifest into an activation context when the
// program starts; one it cannot parse stops the program with a side-by-side
// error.
TEST_P(ResourcesTest, TheManifestMakesAnActivationContext) {
    const std::wstring source = path().wstring();
    ACTCTXW context{};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = source.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE made = ::CreateActCtxW(&context);
    ASSERT_NE(made, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    ::ReleaseActCtx(made);
}

TEST_P(ResourcesTest, TheVersionResourceNamesTheLauncher) {
    const std::wstring file = path().wstring();
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "error " << ::GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    struct Translation {
        WORD language;
        WORD code_page;
    }* translations = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                                 &length));
    ASSERT_GE(length, sizeof(Translation));
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->code_page);
    struct Value {
        const wchar_t* name;
        const wchar_t* expected;
    };
    const Value values[] = {
        {L"CompanyName", L"heronwick"},        {L"FileDescription", L"Morvane Launcher"},
        {L"ProductName", L"Morvane Launcher"}, {L"FileVersion", L"0.1.0"},
        {L"ProductVersion", L"0.1.0"},
    };
    for (const auto& value : values) {
        wchar_t* text = nullptr;
        std::wstring query = std::wstring(prefix) + value.name;
        ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << "no " << std::filesystem::path(value.name);
        EXPECT_EQ(std::wstring(text), value.expected) << std::filesystem::path(value.name);
    }
}

// The icon group Explorer shows: every size from 16 to 256 pixels.
TEST_P(ResourcesTest, TheIconHoldsEverySizeFrom16To256Pixels) {
    Module module(path());
    ASSERT_NE(module.get(), nullptr);
    // RT_GROUP_ICON
    auto group = module.resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
    ASSERT_TRUE(group.has_value());
    // GRPICONDIR: reserved, type, count; then 14-byte entries whose first
    // byte is the width (0 for 256).
    ASSERT_GE(group->size(), 6u);
    const auto count = static_cast<unsigned char>((*group)[4]) | (static_cast<unsigned char>((*group)[5]) << 8);
    ASSERT_EQ(group->size(), 6u + 14u * count);
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        int width = static_cast<unsigned char>((*group)[6 + 14 * i]);
        widths.push_back(width == 0 ? 256 : width);
    }
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

INSTANTIATE_TEST_SUITE_P(BuiltPrograms, ResourcesTest, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& program) {
                             return std::string(program.param.kind == Kind::Console ? "Console" : "Window");
                         });

}  // namespace
}  // namespace morvane
