// Starting the child suspended, handing it the foreground, and waiting for its exit code.
#include "launch/launch.h"

#include <windows.h>

#include "win32/handles.h"

namespace sfx {
namespace {

// The child may take the foreground from us. Looked up at run time: the call is missing on
// the oldest systems the stub runs on.
void AllowChildForeground(DWORD processId) {
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    if (user32 == nullptr) return;
    using AllowFn = BOOL(WINAPI*)(DWORD);
    auto allow = reinterpret_cast<AllowFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
    if (allow) allow(processId);
}

}  // namespace

Result LaunchAndWait(const std::wstring* arguments, const std::wstring& program, Result* exitCode,
                     ChildAboutToRun aboutToRun) {
    if (exitCode) *exitCode = 0;
    std::wstring commandLine = BuildLaunchCommandLine(program, arguments);
    if (commandLine.empty()) return kErrorFilenameTooLong;

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.wShowWindow = SW_SHOWDEFAULT;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &created)) {
        return GetLastError();
    }
    KernelHandle process(created.hProcess);
    KernelHandle thread(created.hThread);

    AllowChildForeground(created.dwProcessId);
    if (aboutToRun) aboutToRun();
    ResumeThread(thread.get());
    WaitForSingleObject(process.get(), INFINITE);

    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        const DWORD error = GetLastError();
        process.reset();
        thread.reset();
        SetLastError(error);  // the closes must not change it
        return error;
    }
    if (exitCode) *exitCode = code;
    return kOk;
}

}  // namespace sfx
