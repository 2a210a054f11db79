// The progress window: a borderless, rounded window as large as its animation, centred on
// the screen, owned by a UI thread that the main thread starts and stops.
#include "ui/progress.h"

#include <commctrl.h>

#include <atomic>

#include "stub_resources.h"

namespace sfx {
namespace {

const wchar_t kClassName[] = L"AniProgressClass";
const wchar_t kForegroundEventName[] = L"qelSetupIsForeground";
constexpr int kAnimationControlId = 1000;
constexpr WORD kAnimationResource = SFX_ANIMATION_ID;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 100;
constexpr DWORD kEventWaitMs = 10;
constexpr DWORD kStopWaitMs = 3000;
constexpr DWORD kQueueWaitMs = 10;
constexpr int kCornerEllipse = 15;

// Shared by the main thread and the UI thread. Each is written by one thread and read by
// the other; atomics keep every read whole. They must be lock-free: the UI thread may be
// terminated at any instruction (StopProgressWindow), and an atomic built on a lock could
// leave that lock held for the main thread.
std::atomic<HINSTANCE> g_instance{nullptr};
std::atomic<WORD> g_animationId{0};
const wchar_t* g_title = L"Setup";
std::atomic<HWND> g_window{nullptr};
std::atomic<HANDLE> g_thread{nullptr};
std::atomic<DWORD> g_threadId{0};
std::atomic<HANDLE> g_foregroundEvent{nullptr};
static_assert(std::atomic<HINSTANCE>::is_always_lock_free &&
                  std::atomic<WORD>::is_always_lock_free &&
                  std::atomic<HWND>::is_always_lock_free &&
                  std::atomic<HANDLE>::is_always_lock_free &&
                  std::atomic<DWORD>::is_always_lock_free,
              "the UI thread's shared state takes no lock");

void CreateAnimation(HWND window) {
    // A child window's id travels in the menu parameter, as Win32 has it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(kAnimationControlId));
    HWND animation =
        CreateWindowExW(0, ANIMATE_CLASSW, nullptr, WS_CHILD | ACS_TRANSPARENT | ACS_AUTOPLAY, 0, 0,
                        0, 0, window, id, g_instance.load(), nullptr);
    if (animation == nullptr) return;
    // wParam 0: the clip comes from the instance the control was created with; without
    // ACS_CENTER the control takes the clip's frame size.
    SendMessageW(animation, ACM_OPENW, 0,
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEW(g_animationId.load())));
    SetWindowPos(animation, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(animation, ACM_PLAY, static_cast<WPARAM>(-1), static_cast<LPARAM>(0xFFFF0000));
    ShowWindow(animation, SW_SHOW);
    SetTimer(window, kPollTimer, kPollMs, nullptr);
}

// Shapes the window after its animation: borderless, as large as the clip, rounded and
// centred on the primary screen.
void ShapeWindow(HWND window) {
    SetWindowLongW(window, GWL_STYLE,
                   GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(~WS_OVERLAPPEDWINDOW));
    if (HWND animation = GetDlgItem(window, kAnimationControlId)) {
        RECT clip;
        GetWindowRect(animation, &clip);
        SetWindowPos(window, nullptr, 0, 0, clip.right - clip.left, clip.bottom - clip.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    RECT client;
    GetClientRect(window, &client);
    // The window owns the region from here on.
    SetWindowRgn(window,
                 CreateRoundRectRgn(0, 0, client.right + 1, client.bottom + 1, kCornerEllipse,
                                    kCornerEllipse),
                 TRUE);
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - client.right / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - client.bottom / 2;
    SetWindowPos(window, HWND_TOP, x, y, -1, -1, SWP_NOSIZE);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
}

// A stop asked for on the UI thread itself: the window goes, then the thread's loop.
void StopFromUiThread(HWND window) {
    DestroyWindow(window);
    g_window = nullptr;
    PostQuitMessage(0);
}

}  // namespace

void RegisterProgressClass(HINSTANCE instance) {
    g_instance = instance;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ProgressWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(SFX_ICON_ID));
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(SFX_ICON_ID));
    // A system colour index + 1 stands for its brush, as Win32 has it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);
}

void StartProgressWindow() {
    g_animationId = kAnimationResource;
    if (g_thread.load() == nullptr) {
        DWORD id = 0;
        g_thread = CreateThread(nullptr, 0, ProgressThreadMain, nullptr, 0, &id);
        g_threadId = id;
    }
    // Opens the event as it stands when another process made it already.
    g_foregroundEvent = CreateEventW(nullptr, TRUE, FALSE, kForegroundEventName);
}

void StopProgressWindow() {
    if (HWND window = g_window.exchange(nullptr)) {
        // Only the owning thread can destroy a window: from here this fails, and the window
        // goes with its thread below.
        DestroyWindow(window);
    }
    if (HANDLE thread = g_thread.load()) {
        // WM_QUIT can be posted only once the thread has a message queue, which its first
        // window call makes: a thread just started is asked again until it has one (or has
        // ended), so that it ends by itself instead of being terminated.
        DWORD waited = 0;
        while (!PostThreadMessageW(g_threadId.load(), WM_QUIT, 0, 0) && waited < kStopWaitMs &&
               WaitForSingleObject(thread, kQueueWaitMs) == WAIT_TIMEOUT) {
            waited += kQueueWaitMs;
        }
        if (WaitForSingleObject(thread, waited < kStopWaitMs ? kStopWaitMs - waited : 0) !=
            WAIT_OBJECT_0) {
            // Terminating a thread leaves whatever it held held. The UI thread holds nothing of
            // the main thread's: its code allocates nothing from the C++ runtime's heap, takes
            // no lock of ours and calls no C runtime function; it shares only the lock-free
            // atomics above, and the event it may close is taken from them by exchange, so
            // exactly one thread closes it. What it can still be inside after 3 s is a call
            // into Windows for its own window and clip.
            TerminateThread(thread, 0);
        }
        CloseHandle(thread);
        g_thread = nullptr;
    }
    // The event closes with the window; a window that went with its thread left it open.
    if (HANDLE event = g_foregroundEvent.exchange(nullptr)) CloseHandle(event);
}

DWORD WINAPI ProgressThreadMain(void*) {
    DWORD exitCode = 0;
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kClassName, g_title, WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, g_instance.load(), nullptr);
    g_window = window;
    if (window == nullptr) {
        // Nothing to show; the loop still waits for the stop.
        exitCode = GetLastError();
    } else {
        ShapeWindow(window);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // A window still here goes with the thread. Destroying it here instead would close the
    // clip, and the animation control can take seconds to stop its own thread while this
    // one waits: the child would wait that long to start.
    return exitCode;
}

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            CreateAnimation(window);
            return 0;
        case WM_DESTROY:
            if (HANDLE event = g_foregroundEvent.exchange(nullptr)) CloseHandle(event);
            if (HWND animation = GetDlgItem(window, kAnimationControlId)) {
                SendMessageW(animation, ACM_OPENW, 0, 0);  // closes the clip
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_NCHITTEST:
            return HTCAPTION;  // the whole window drags it
        case WM_TIMER:
            if (wParam == kPollTimer) {
                // No event yet counts as not signalled.
                HANDLE event = g_foregroundEvent.load();
                if (event && WaitForSingleObject(event, kEventWaitMs) == WAIT_OBJECT_0) {
                    StopFromUiThread(window);
                }
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace sfx
