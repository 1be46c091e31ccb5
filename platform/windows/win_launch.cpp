// Applications by name: executables in the folders of PATH, Start-menu
// shortcuts by the names people see, both opened with ShellExecuteExW.
#include "platform/windows/win.h"

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <system_error>

namespace win {

namespace {

// How long an application just started is watched for failing at once.
constexpr DWORD settleMs = 3000;

std::optional<std::wstring> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) return std::nullopt;
    std::wstring result(path);
    CoTaskMemFree(path);
    return result;
}

std::wstring environment(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(n);
    return value;
}

}  // namespace

bool fileExists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string homeDirectory() {
    if (auto profile = knownFolder(FOLDERID_Profile)) return utf8(*profile);
    return utf8(environment(L"USERPROFILE"));
}

// The folders of PATH, in order: where the system looks for an executable
// named without a folder.
std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders;
    std::wstring path = environment(L"PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        if (!folder.empty()) {
            wchar_t expanded[MAX_PATH * 2];
            DWORD n = ExpandEnvironmentStringsW(folder.c_str(), expanded, static_cast<DWORD>(std::size(expanded)));
            folders.push_back(utf8(n > 0 && n <= std::size(expanded) ? std::wstring(expanded) : folder));
        }
        start = end + 1;
    }
    return folders;
}

// The Start menu's shortcuts, the user's before everyone's, each named by
// its file name without ".lnk".
std::vector<platform::InstalledApplication> installedApplications() {
    std::vector<platform::InstalledApplication> apps;
    for (REFKNOWNFOLDERID id : {FOLDERID_Programs, FOLDERID_CommonPrograms}) {
        auto root = knownFolder(id);
        if (!root) continue;
        std::error_code error;
        namespace fs = std::filesystem;
        for (fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const fs::path& file = it->path();
            if (!it->is_regular_file(error) || _wcsicmp(file.extension().c_str(), L".lnk") != 0) continue;
            apps.push_back({utf8(file.wstring()), {utf8(file.stem().wstring())}});
        }
    }
    return apps;
}

// Opens an executable or a shortcut. A start the system refuses, or an
// application that ends at once with a failure, is an error; so is a start
// that gives no process to name.
platform::OpenApplicationResult openApplication(const std::string& path) {
    comReady();
    std::wstring file = wide(path);
    for (wchar_t& c : file)
        if (c == L'/') c = L'\\';
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return {std::nullopt, failure("Could not open " + path, GetLastError())};
    if (!info.hProcess)
        return {std::nullopt, platform::NSError{"deskhand", 1, "The system started no process for " + path + "."}};
    // Until it waits for input, or has ended.
    WaitForInputIdle(info.hProcess, settleMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info.hProcess, &code);
    DWORD pid = GetProcessId(info.hProcess);
    CloseHandle(info.hProcess);
    if (code != STILL_ACTIVE && code != 0)
        return {std::nullopt, platform::NSError{"deskhand", static_cast<int64_t>(code),
                                                path + " ended at once with status " + std::to_string(code) + "."}};
    auto app = application(static_cast<int32_t>(pid));
    if (!app) app = platform::NSRunningApplication{static_cast<int32_t>(pid), std::nullopt, std::nullopt, path};
    return {app, std::nullopt};
}

}  // namespace win
