/* A control for the planted-DLL test: a program that imports comctl32 by name, as the stub
   once did, so the planted copy beside it is loaded. */
#include <windows.h>

#include <commctrl.h>  // needs windows.h first

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    InitCommonControls();
    return 0;
}
