// The animated progress window on a thread of its own. Windows only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace sfx {

// Registers the window class "AniProgressClass" for `instance`.
void RegisterProgressClass(HINSTANCE instance);
// Starts the window's thread when none runs. Returns 0.
uint32_t StartProgressWindow();
// Destroys the window and ends its thread; safe to call any number of times.
void StopProgressWindow();

}  // namespace sfx
