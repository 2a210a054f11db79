/* instui.dll, carried by the stub as resource "FILE" 2000: a small library of ours. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

/* Tells which build of the library this is; it has no other work. */
__declspec(dllexport) DWORD WINAPI InstuiVersion(void) {
    return 1;
}
