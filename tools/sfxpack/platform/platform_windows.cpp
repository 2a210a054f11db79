// sfxpack's system calls on Windows: paths are UTF-16, and an interruption (Ctrl+C, a closed
// console) arrives on a thread of its own, so the work is told to stop and unwinds, removing
// its partial file on the way out.
#include <windows.h>

#include <io.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>

#include "common/common.h"
#include "platform.h"
#include "win32/handles.h"

namespace sfx::pack::platform {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_watching{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!g_watching) return FALSE;  // nothing to clean up: the default handling ends us
    g_interrupted = true;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // A closed console or a logoff ends the process when this returns: wait here (Windows
    // allows a few seconds) while the working thread removes its partial file and exits.
    Sleep(INFINITE);
    return TRUE;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n != 0 && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) {
        words.pop_back();
    }
    return Utf8FromWide(words);
}

// A security descriptor that lets the current user, and nobody else, at the file.
bool OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR& descriptor) {
    const KernelHandle token = OpenOwnToken();
    const std::wstring sid = token ? TokenUserSid(token.get()) : std::wstring();
    if (sid.empty()) return false;
    // Protected: nothing is inherited from the folder.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr) != FALSE;
}

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) {
    std::wstring wide;
    WideFromUtf8(utf8, wide);  // arguments come from UTF-16, so they convert back whole
    return fs::path(wide);
}

std::string Utf8OfPath(const fs::path& path) {
    return Utf8FromWide(path.native());
}

bool WideOfPath(const fs::path& path, std::wstring& wide) {
    wide = path.native();  // paths are wide already
    return true;
}

uint32_t ProcessId() {
    return GetCurrentProcessId();
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

fs::path ProgramPath() {
    std::wstring path(kPathCapacity, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return fs::path();
        if (n < path.size()) {
            path.resize(n);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

bool UtcTime(int64_t seconds, std::tm& out) {
    const __time64_t t = seconds;
    return _gmtime64_s(&out, &t) == 0;
}

bool WritePrivateFile(const fs::path& path, const std::string& bytes, std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!OwnerOnlyDescriptor(descriptor)) {
        error = "cannot limit the file to its owner: " + SystemMessage(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    // CREATE_NEW: an existing file is never written over.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(openError);
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok) {
        error = SystemMessage(writeError);
        DeleteFileW(path.c_str());
        return false;
    }
    return true;
}

bool RemoveOnInterrupt(const fs::path& partial) {
    // The file is removed by the working thread as it unwinds; this only arms the handler.
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
    (void)installed;
    g_watching = !partial.empty();
    return true;
}

bool Interrupted() {
    return g_interrupted;
}

}  // namespace sfx::pack::platform
