/* A planted comctl32.dll: if a program loads it from its own folder, it leaves a mark file
   named by SFX_PLANTED_MARK. It exports what a program asks of comctl32 at start. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        WCHAR mark[MAX_PATH];
        if (GetEnvironmentVariableW(L"SFX_PLANTED_MARK", mark, MAX_PATH) > 0) {
            HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
    }
    return TRUE;
}

void WINAPI InitCommonControls(void) {}
