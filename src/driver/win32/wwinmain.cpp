// The stub's entry: a thin shell over the driver.
#include <windows.h>

#include "driver/win32/driver.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR argumentText, int) {
    return static_cast<int>(sfx::RunStub(instance, argumentText));
}
