/* qelPromoTool.exe, carried by the stub as resource "FILE" 2001: a small program of ours
   that ends at once. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    return 0;
}
