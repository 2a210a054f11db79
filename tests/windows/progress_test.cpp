// The progress window on a real (virtual) 1920 x 1080 screen: its size, place, shape and
// clip, the stop from the main thread, and the stop when another process signals the
// foreground event.
#include <windows.h>

#include <commctrl.h>  // needs windows.h first
#include <gtest/gtest.h>

#include "launch/launch.h"
#include "ui/progress.h"

namespace sfx {
namespace {

// The window once it is shown, or null after `ms`.
HWND WaitForShownWindow(DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 20) {
        HWND window = FindWindowW(L"AniProgressClass", L"Setup");
        if (window && IsWindowVisible(window)) return window;
        Sleep(20);
    }
    return nullptr;
}

bool WaitForWindowGone(DWORD ms) {
    for (DWORD waited = 0; waited < ms; waited += 20) {
        if (!FindWindowW(L"AniProgressClass", L"Setup")) return true;
        Sleep(20);
    }
    return false;
}

class ProgressWindow : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        InitCommonControls();  // the stub's driver does this first, for the animation class
        RegisterProgressClass(GetModuleHandleW(nullptr));
    }
    void TearDown() override { StopProgressWindow(); }
};

TEST_F(ProgressWindow, IsTheClipsSizeCentredBorderlessAndRounded) {
    StartProgressWindow();
    HWND window = WaitForShownWindow(10000);
    ASSERT_NE(window, nullptr);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 199);
    EXPECT_EQ(rect.bottom - rect.top, 133);
    EXPECT_EQ(rect.left, 861);
    EXPECT_EQ(rect.top, 474);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, 0);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    HRGN region = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(window, region), ERROR);
    // Rounded: the corner pixel lies outside, the centre inside.
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_TRUE(PtInRegion(region, 100, 66));
    EXPECT_TRUE(PtInRegion(region, 198, 66)) << "the region reaches the last column";
    DeleteObject(region);

    HWND animation = GetDlgItem(window, 1000);
    ASSERT_NE(animation, nullptr);
    wchar_t className[64] = {};
    GetClassNameW(animation, className, 64);
    EXPECT_STREQ(className, L"SysAnimate32");
    EXPECT_TRUE(IsWindowVisible(animation));
    RECT clip;
    GetWindowRect(animation, &clip);
    EXPECT_EQ(clip.left, rect.left);
    EXPECT_EQ(clip.top, rect.top);

    wchar_t title[16] = {};
    GetWindowTextW(window, title, 16);
    EXPECT_STREQ(title, L"Setup");
}

TEST_F(ProgressWindow, StopFromTheMainThreadEndsWindowAndThreadAndRepeatsHarmlessly) {
    StartProgressWindow();
    ASSERT_NE(WaitForShownWindow(10000), nullptr);
    StopProgressWindow();
    EXPECT_TRUE(WaitForWindowGone(5000));
    StopProgressWindow();  // nothing left to stop
    EXPECT_EQ(FindWindowW(L"AniProgressClass", nullptr), nullptr);
}

TEST_F(ProgressWindow, SignallingTheForegroundEventClosesTheWindow) {
    StartProgressWindow();
    ASSERT_NE(WaitForShownWindow(10000), nullptr);
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"qelSetupIsForeground");
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    // Generous: the check is that it closes, not how fast.
    EXPECT_TRUE(WaitForWindowGone(10000));
    ResetEvent(event);
    CloseHandle(event);
    StopProgressWindow();
    StopProgressWindow();
}

TEST_F(ProgressWindow, FailedStartLeavesTheWindowRunning) {
    StartProgressWindow();
    ASSERT_NE(WaitForShownWindow(10000), nullptr);
    Result exitCode = 7;
    EXPECT_EQ(LaunchAndWait(nullptr, L"C:\\no-such-program.exe", &exitCode),
              static_cast<Result>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_NE(FindWindowW(L"AniProgressClass", L"Setup"), nullptr);
}

TEST(ProgressWindowUnstarted, StopWithNothingStartedDoesNothing) {
    StopProgressWindow();
    StopProgressWindow();
    EXPECT_EQ(FindWindowW(L"AniProgressClass", nullptr), nullptr);
}

}  // namespace
}  // namespace sfx
