// A stand-in for an installed product's setlink.dll. Told by environment variables:
//   SFX_SETLINK_LOG   append "narrow:<path>" or "wide:<path>" for every call
//   SFX_SETLINK_MODE  ok (default): copy the main program to <its folder>\Sfx\corvane.setup
//                     and return 0; fail: return 5; busy: set the busy code, return 5;
//                     busy-ok: set the busy code and return 0
//   SFX_SETLINK_WINDOW wait: first wait, up to a minute, for the stub's progress window
//                     to be shown, and log "window:shown" or "window:none"
#include <windows.h>

#include <cstdint>
#include <string>

#include "support/program_support.h"

namespace {

using sfx::program_support::AppendToFile;
using sfx::program_support::Environment;

void Log(const std::string& line) {
    const std::wstring log = Environment(L"SFX_SETLINK_LOG");
    if (!log.empty()) AppendToFile(log, line);
}

HMODULE SelfModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&Log), &module);
    return module;
}

// The stub asks the product while its progress window is up: the window's own thread runs
// beside this call, so waiting here for the window to show cannot deadlock.
bool ProgressWindowShown() {
    constexpr DWORD kWaitMs = 60000;
    constexpr DWORD kPollMs = 20;
    for (DWORD waited = 0; waited < kWaitMs; waited += kPollMs) {
        HWND window = FindWindowW(L"AniProgressClass", nullptr);
        DWORD process = 0;
        if (window != nullptr && GetWindowThreadProcessId(window, &process) != 0 &&
            process == GetCurrentProcessId() && IsWindowVisible(window)) {
            return true;
        }
        Sleep(kPollMs);
    }
    return false;
}

}  // namespace

extern "C" __declspec(dllexport) uint32_t WINAPI
    setlinkCopySfx(const void* path, uint32_t* childCode) {
    // An 8-bit path has its drive's colon second; a wide one a zero byte.
    const auto* bytes = static_cast<const unsigned char*>(path);
    std::wstring wide;
    std::string shown;
    if (bytes[1] == 0) {
        wide = static_cast<const wchar_t*>(path);
        shown = "wide:" + std::string(wide.begin(), wide.end());
    } else {
        const std::string narrow = static_cast<const char*>(path);
        wide.assign(narrow.begin(), narrow.end());
        shown = "narrow:" + narrow;
    }
    Log(shown + "\n");
    if (Environment(L"SFX_SETLINK_WINDOW") == L"wait") {
        Log(ProgressWindowShown() ? "window:shown\n" : "window:none\n");
    }

    const std::wstring mode = Environment(L"SFX_SETLINK_MODE");
    if (mode == L"busy" || mode == L"busy-ok") {
        *childCode = 0x2000000A;
        return mode == L"busy" ? 5 : 0;
    }
    if (mode == L"fail") return 5;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(SelfModule(), self, MAX_PATH);
    std::wstring folder = self;
    folder.resize(folder.rfind(L'\\'));
    CreateDirectoryW((folder + L"\\Sfx").c_str(), nullptr);
    return CopyFileW(wide.c_str(), (folder + L"\\Sfx\\corvane.setup").c_str(), FALSE) ? 0 : 5;
}
