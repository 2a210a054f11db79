// The animated progress window, on a thread of its own. Windows only.
//
// The main thread registers the class and starts the window once; the window is stopped
// before the child runs, before a message box, and on the way out; it also stops itself
// when another process signals the named event "qelSetupIsForeground".
#pragma once

#include <windows.h>

#include <cstdint>

namespace sfx {

// Registers the window class "AniProgressClass" with icon 1 of `instance`, whose "AVI"
// resource 129 the window plays.
void RegisterProgressClass(HINSTANCE instance);
// Starts the window's thread when none runs and creates the foreground event.
void StartProgressWindow();
// Destroys the window and ends its thread, waiting up to 3000 ms before terminating it.
// Any number of calls; one with nothing to stop does nothing.
void StopProgressWindow();

// The window of one run, held by the stub's entry: registered and started at construction
// when `show` is set, and stopped at destruction (stopping early stays allowed: the sequence
// does before a message box, and the launcher's callback before the child runs).
class ProgressWindowScope {
  public:
    ProgressWindowScope(HINSTANCE instance, bool show) {
        if (!show) return;
        RegisterProgressClass(instance);
        StartProgressWindow();
    }
    ~ProgressWindowScope() { StopProgressWindow(); }
    ProgressWindowScope(const ProgressWindowScope&) = delete;
    ProgressWindowScope& operator=(const ProgressWindowScope&) = delete;
};

// The UI thread's routine and the window procedure.
DWORD WINAPI ProgressThreadMain(void* unused);
LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace sfx
