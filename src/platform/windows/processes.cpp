#include "platform/processes.hpp"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/windows/path_walk.hpp"
#include "platform/windows/process_start.hpp"
#include "platform/windows/text.hpp"

namespace morvane::platform {
namespace {

using windows::as_handle;
using windows::as_integer;
using windows::error_text;
using windows::Handle;
using windows::last_error_text;
using windows::wide;

// What a full image name or an executable's path can hold: the system's
// longest path in UTF-16 units.
constexpr DWORD kLongestPath = 32768;

// Waits on a handle for up to the limit, however long; a single wait takes at
// most just under 50 days. Answers whether it was signalled.
bool wait_signalled(HANDLE handle, std::optional<std::chrono::milliseconds> limit) {
    if (!limit) return ::WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
    constexpr std::int64_t kLongestWait = INFINITE - 1;
    std::int64_t left = std::max<std::int64_t>(limit->count(), 0);
    while (true) {
        auto step = static_cast<DWORD>(std::min(left, kLongestWait));
        DWORD result = ::WaitForSingleObject(handle, step);
        if (result != WAIT_TIMEOUT) return result == WAIT_OBJECT_0;
        left -= step;
        if (left <= 0) return false;
    }
}

bool has_ended(HANDLE process) { return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }

// The command line that CommandLineToArgvW and the C runtime split back
// into exactly these arguments. The program comes first, in quotes: the
// first word is read up to the closing quote, backslashes and all, and a
// path has no quotes of its own.
std::wstring program_word(const std::wstring& program) { return L'"' + program + L'"'; }

// Any other argument goes in quotes when it is empty or holds a blank or a
// quote. Inside them a quote is escaped with a backslash, and backslashes
// are doubled where they stand before a quote, the closing one included;
// elsewhere they stand for themselves.
void append_argument(std::wstring& line, const std::wstring& argument) {
    line.push_back(L' ');
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// Variable names are matched as the system matches them, whatever their
// letter case.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A variable's name ends at the first "=" after its first character: the
// system's hidden variables of each drive's folder are named "=C:".
std::wstring_view variable_name(std::wstring_view entry) {
    auto equals = entry.find(L'=', 1);
    return entry.substr(0, equals);
}

// The child's standard handles, inheritable, closed here once it has its
// own. The launcher's standard input and output may be a host's request
// stream (the JSON-lines host): the product must neither read the requests
// nor write into the answers, so it reads nothing and its output goes where
// the launcher's own diagnostics go, as on Linux. A handle the launcher
// lacks stays null.
struct StandardHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;

    StandardHandles() {
        input = nothing_to_read();
        output = inheritable_copy(STD_ERROR_HANDLE);
        error = inheritable_copy(STD_ERROR_HANDLE);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;
    ~StandardHandles() {
        for (HANDLE handle : {input, output, error})
            if (handle != nullptr) ::CloseHandle(handle);
    }

    std::vector<HANDLE> present() const {
        std::vector<HANDLE> handles;
        for (HANDLE handle : {input, output, error})
            if (handle != nullptr) handles.push_back(handle);
        return handles;
    }

    static HANDLE nothing_to_read() {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
        return nul == INVALID_HANDLE_VALUE ? nullptr : nul;
    }
    static HANDLE inheritable_copy(DWORD which) {
        HANDLE own = ::GetStdHandle(which);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
            return nullptr;
        return copy;
    }
};

// The attribute list that limits what the child inherits to the given
// handles; nothing else the launcher has open, inheritable or not, goes to
// the child, whatever another thread starts meanwhile.
class InheritedHandleList {
public:
    std::expected<void, std::string> set(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = attributes();
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_error_text());
        initialised_ = true;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return std::unexpected(last_error_text());
        return {};
    }
    LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }
    ~InheritedHandleList() {
        if (initialised_) ::DeleteProcThreadAttributeList(attributes());
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

bool holds_zero(const std::wstring& text) { return text.find(L'\0') != std::wstring::npos; }

}  // namespace

struct ChildProcess::Shared {
    Handle process;
};

std::expected<std::filesystem::path, std::string> own_executable_path() {
    std::wstring name(MAX_PATH, L'\0');
    while (true) {
        DWORD size = static_cast<DWORD>(name.size());
        DWORD length = ::GetModuleFileNameW(nullptr, name.data(), size);
        if (length == 0) return std::unexpected(last_error_text());
        // A name that fills the buffer may have been cut short.
        if (length < size) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        if (name.size() >= kLongestPath) return std::unexpected(error_text(ERROR_INSUFFICIENT_BUFFER));
        name.resize(std::min<std::size_t>(name.size() * 2, kLongestPath));
    }
}

namespace windows {

std::expected<std::wstring, std::string> environment_block(
    const wchar_t* own, const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_overrides;
    for (const auto& [name, value] : overrides) {
        auto wide_name = wide(name);
        auto wide_value = wide(value);
        // A name with "=" or either with a zero would write another variable.
        if (wide_name.empty() || wide_name.find(L'=') != std::wstring::npos ||
            wide_name.find(L'\0') != std::wstring::npos || wide_value.find(L'\0') != std::wstring::npos)
            return std::unexpected(error_text(ERROR_INVALID_PARAMETER));
        wide_overrides.emplace_back(std::move(wide_name), std::move(wide_value));
    }

    std::vector<std::wstring> entries;
    for (const wchar_t* entry = own; *entry != L'\0';) {
        std::wstring_view text(entry);
        entry += text.size() + 1;
        auto name = variable_name(text);
        bool replaced = std::any_of(wide_overrides.begin(), wide_overrides.end(),
                                    [&](const auto& o) { return same_name(o.first, name); });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : wide_overrides) entries.push_back(name + L'=' + value);
    // The system wants the entries sorted by name, ignoring case, in the
    // order of the code units rather than any language's.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        auto left = variable_name(a);
        auto right = variable_name(b);
        return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                      static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    // An empty block still needs its two zeros.
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

JobStanding current_job() {
    JobStanding standing;
    BOOL in_job = FALSE;
    if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) return standing;
    standing.in_job = true;
    // Without a handle the query answers for the launcher's immediate job.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        standing.limit_flags = limits.BasicLimitInformation.LimitFlags;
    return standing;
}

namespace {

// Whether a child is to leave the launcher's job, so that closing the job
// (a terminal or a game client that ran the launcher in one, and goes) does
// not end the product with it. Asking to leave a job that does not allow it
// fails the start, and a job that lets every child go needs no asking.
bool leaves_job(const JobStanding& job) { return job.in_job && (job.limit_flags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0; }

// The shell's start of a program that asks for administrator rights: the
// system's elevation prompt, then the program, whose process comes back.
std::expected<StartedProcess, std::string> start_elevated(const std::wstring& program, const std::wstring& parameters,
                                                          const std::wstring& folder, const Starters& starters) {
    // The shell may hand the start to extensions that need COM on the thread.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The process handle comes back, the call returns only once the start is
    // done (the thread may end right after), and a failure is answered, not
    // shown in a box of the shell's.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    BOOL started = starters.shell_execute(&info);
    DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!started) return std::unexpected(error_text(code));
    // A program file always makes a process; without one there is nothing to hold.
    if (info.hProcess == nullptr) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
    Handle process(info.hProcess);
    DWORD id = ::GetProcessId(process.get());
    if (id == 0) return std::unexpected(last_error_text());
    return StartedProcess{std::move(process), id};
}

// The path in its ordinary form within `longest` characters: as it is, or
// by its short form (8.3 names) where the volume keeps one for it.
std::optional<std::wstring> fitting_form(const std::wstring& path, std::size_t longest) {
    if (path.size() <= longest) return path;
    const std::wstring long_form = windows::long_path(path);
    std::wstring short_form(long_form.size() + 1, L'\0');
    DWORD length = ::GetShortPathNameW(long_form.c_str(), short_form.data(), static_cast<DWORD>(short_form.size()));
    if (length == 0 || length >= short_form.size()) return std::nullopt;
    short_form.resize(length);
    short_form = windows::ordinary_form(std::move(short_form));
    if (short_form.size() > longest) return std::nullopt;
    return short_form;
}

// A process's working folder holds at most MAX_PATH - 2 characters (with
// the "\" the system adds and the NUL), whatever the program's manifest
// says about long paths, and never in the long form.
std::expected<std::wstring, std::string> usable_working_folder(const std::wstring& folder) {
    constexpr std::size_t kLongest = MAX_PATH - 2;
    if (auto fitting = fitting_form(folder, kLongest)) return *fitting;
    return std::unexpected(windows::narrow(folder) +
                           ": the folder's path is too long for Windows to start a program in it (at most " +
                           std::to_string(kLongest) + " characters), and it has no short form that fits");
}

// The program as CreateProcessW and the shell are given it: the documented
// form of a program's path holds at most MAX_PATH - 1 characters, and
// nothing documents the long form "\\?\" there.
std::expected<std::wstring, std::string> usable_program(const std::wstring& program) {
    constexpr std::size_t kLongest = MAX_PATH - 1;
    if (auto fitting = fitting_form(program, kLongest)) return *fitting;
    return std::unexpected(windows::narrow(program) +
                           ": the program's path is too long for Windows to start it (at most " +
                           std::to_string(kLongest) + " characters), and it has no short form that fits");
}

}  // namespace

std::expected<StartedProcess, std::string> start_process(const SpawnOptions& options, const Starters& starters) {
    const std::wstring given = std::filesystem::path(options.program).make_preferred().native();
    // A zero would end the text early, and a path cannot hold a quote.
    if (holds_zero(given) || given.find(L'"') != std::wstring::npos)
        return std::unexpected(error_text(ERROR_INVALID_PARAMETER));
    // The program's name on the command line is the one it is started by.
    auto usable_path = usable_program(given);
    if (!usable_path) return std::unexpected(usable_path.error());
    const std::wstring program = std::move(*usable_path);
    auto usable = usable_working_folder(std::filesystem::path(options.working_directory).make_preferred().native());
    if (!usable) return std::unexpected(usable.error());
    const std::wstring folder = std::move(*usable);
    // The arguments after the program, which the shell takes apart from it.
    std::wstring parameters;
    bool has_zero = holds_zero(folder);
    for (const auto& argument : options.arguments) {
        auto text = wide(argument);
        has_zero = has_zero || holds_zero(text);
        append_argument(parameters, text);
    }
    std::wstring command_line = program_word(program) + parameters;
    if (!parameters.empty()) parameters.erase(0, 1);
    if (has_zero) return std::unexpected(error_text(ERROR_INVALID_PARAMETER));
    wchar_t* own = ::GetEnvironmentStringsW();
    if (own == nullptr) return std::unexpected(last_error_text());
    auto environment = environment_block(own, options.environment);
    ::FreeEnvironmentStringsW(own);
    if (!environment) return std::unexpected(environment.error());

    // The product starts with the launcher's standard handles, and only
    // those: other handles the launcher holds (service connections, the
    // database, a channel's pipe) stay with the launcher.
    StandardHandles standard;
    auto inherited = standard.present();
    InheritedHandleList list;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.input;
    startup.StartupInfo.hStdOutput = standard.output;
    startup.StartupInfo.hStdError = standard.error;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (leaves_job(starters.job())) flags |= CREATE_BREAKAWAY_FROM_JOB;
    if (!inherited.empty()) {
        if (auto set = list.set(std::move(inherited)); !set) return std::unexpected(set.error());
        startup.lpAttributeList = list.attributes();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION created{};
    auto create = [&](DWORD with) {
        return starters.create_process(program.c_str(), command_line.data(), nullptr, nullptr,
                                       startup.lpAttributeList != nullptr ? TRUE : FALSE, with, environment->data(),
                                       folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &created);
    };
    BOOL made = create(flags);
    // Only the launcher's own job is asked; a job above it in a nested chain
    // may still refuse the breakaway (ERROR_ACCESS_DENIED). The product then
    // starts inside the job, as it would without the request.
    if (!made && (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 && ::GetLastError() == ERROR_ACCESS_DENIED)
        made = create(flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB));
    if (!made) {
        DWORD code = ::GetLastError();
        // The shell's start carries none of the variables set here.
        if (code == kElevationRequired && options.elevate_if_required && options.environment.empty())
            return start_elevated(program, parameters, folder, starters);
        return std::unexpected(error_text(code));
    }
    ::CloseHandle(created.hThread);
    return StartedProcess{Handle(created.hProcess), created.dwProcessId};
}

}  // namespace windows

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& options) {
    auto started = windows::start_process(options);
    if (!started) return std::unexpected(started.error());
    auto shared = std::make_shared<Shared>();
    shared->process = std::move(started->process);
    return ChildProcess(started->id, std::move(shared));
}

bool ChildProcess::running() const { return !has_ended(shared_->process.get()); }

std::expected<void, std::string> ChildProcess::terminate(std::uint32_t exit_code) {
    HANDLE process = shared_->process.get();
    if (has_ended(process)) return {};
    if (!::TerminateProcess(process, exit_code)) {
        DWORD code = ::GetLastError();
        // It may have ended on its own meanwhile, which the call reports as
        // a refusal.
        if (has_ended(process)) return {};
        return std::unexpected(error_text(code));
    }
    return {};
}

bool ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) const {
    return wait_signalled(shared_->process.get(), limit);
}

bool is_process_alive(std::uint32_t process_id) {
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, process_id));
    if (!process.valid()) return false;
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::filesystem::path> process_executable(std::uint32_t process_id) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process.valid()) return std::nullopt;
    std::wstring name(kLongestPath, L'\0');
    DWORD length = kLongestPath;
    if (!::QueryFullProcessImageNameW(process.get(), 0, name.data(), &length)) return std::nullopt;
    name.resize(length);
    return std::filesystem::path(name);
}

std::vector<std::uint32_t> list_process_ids() {
    std::vector<std::uint32_t> ids;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // Id 0 is the idle pseudo-process, which never opens.
        if (entry.th32ProcessID != 0) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

std::expected<ProcessHandle, std::string> ProcessHandle::open(std::uint32_t process_id) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
    if (process == nullptr) return std::unexpected(last_error_text());
    return ProcessHandle(process_id, as_integer(process));
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : id_(other.id_), handle_(other.handle_) {
    other.handle_ = -1;
}

ProcessHandle::~ProcessHandle() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

// A handle moved from holds -1, which the system would take for the
// launcher itself; it ends and waits for nothing.
std::expected<void, std::string> ProcessHandle::terminate(std::uint32_t exit_code) const {
    if (handle_ == -1) return std::unexpected(error_text(ERROR_INVALID_HANDLE));
    if (!::TerminateProcess(as_handle(handle_), exit_code)) return std::unexpected(last_error_text());
    return {};
}

bool ProcessHandle::wait(std::chrono::milliseconds limit) const {
    return handle_ != -1 && wait_signalled(as_handle(handle_), limit);
}

}  // namespace morvane::platform
