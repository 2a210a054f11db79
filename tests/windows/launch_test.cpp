// Starting a real child under Wine: the command line it sees, its exit code, and a program
// that does not exist.
#include "launch/launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/common.h"
#include "support/support.h"

namespace sfx {
namespace {

using testing_support::FromBuild;
using testing_support::ReadText;
using testing_support::ScratchFolder;

// Resolves the child program's path through FromBuild, so every test launches the same binary
// built next to the tests.
std::wstring ChildPath() {
    return FromBuild(SFX_CHILD_PATH);
}

// The command line the child saw, as it logged it.
std::string LoggedCommandLine(const std::wstring& log) {
    std::string line = ReadText(log);
    // The rfind with position 0 matches only a prefix, so "START " is stripped only when the log
    // begins with it and a tag elsewhere in the line is kept.
    if (line.rfind("START ", 0) == 0) line = line.substr(6);
    // Only one trailing newline is dropped, so any other whitespace the child logged stays in the
    // comparison.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

TEST(LaunchAndWait, ChildSeesTheQuotedPathAndTheArgumentsUnchanged) {
    ScratchFolder scratch(L"sfx-launch");
    const std::wstring program = ChildPath();
    struct Case {
        const wchar_t* arguments;  // null: none
        std::string tail;
    };
    // A null argument pointer yields just the quoted path, an empty string adds one space, and
    // "/one  /two" keeps its double space, so the arguments are appended after a single separator
    // with nothing normalised.
    for (const Case& c : {Case{nullptr, ""}, Case{L"", " "}, Case{L"/one  /two", " /one  /two"}}) {
        const std::wstring log = scratch.path() + L"\\child.log";
        // Deleting the log first stops a file left by the previous case from making this one pass.
        DeleteFileW(log.c_str());
        SetEnvironmentVariableW(L"SFX_CHILD_LOG", log.c_str());
        const std::wstring arguments = c.arguments ? c.arguments : L"";
        // Seeded with 99 so a pass shows LaunchAndWait wrote the child's exit code rather than
        // leaving the old value.
        Result exitCode = 99;
        EXPECT_EQ(LaunchAndWait(c.arguments ? &arguments : nullptr, program, &exitCode), 0u);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(LoggedCommandLine(log), "\"" + Utf8FromWide(program) + "\"" + c.tail);
    }
    // Clears the variable so children started by later tests do not write this log.
    SetEnvironmentVariableW(L"SFX_CHILD_LOG", nullptr);
}

TEST(LaunchAndWait, AnyExitCodePassesThrough) {
    for (const wchar_t* code : {L"0x20000010", L"259", L"0xFFFFFFFF"}) {
        SetEnvironmentVariableW(L"SFX_CHILD_EXIT_CODES", code);
        Result exitCode = 0;
        EXPECT_EQ(LaunchAndWait(nullptr, ChildPath(), &exitCode), 0u);
        // wcstoul with base 0 reads both the hex and decimal forms, so values up to 0xFFFFFFFF
        // check that the full 32-bit code reaches the caller.
        EXPECT_EQ(exitCode, std::wcstoul(code, nullptr, 0));
    }
    SetEnvironmentVariableW(L"SFX_CHILD_EXIT_CODES", nullptr);
}

TEST(LaunchAndWait, MissingProgramGivesFileNotFoundAndExitCodeZero) {
    // Seeded nonzero to show a failed start resets the exit code to 0; a missing folder and a
    // missing file in an existing folder give different errors.
    Result exitCode = 77;
    EXPECT_EQ(LaunchAndWait(nullptr, L"C:\\no-such-folder\\none.exe", &exitCode),
              static_cast<Result>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(LaunchAndWait(nullptr, L"C:\\none.exe", &exitCode),
              static_cast<Result>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(exitCode, 0u);
}

// A global counter, because the callback takes no arguments and has nowhere else to record its
// calls.
int g_aboutToRun = 0;
void CountAboutToRun() {
    ++g_aboutToRun;
}

TEST(LaunchAndWait, TellsItsCallerOnceBeforeAChildRunsAndNeverWhenNoneStarts) {
    g_aboutToRun = 0;
    Result exitCode = 0;
    EXPECT_EQ(LaunchAndWait(nullptr, ChildPath(), &exitCode, CountAboutToRun), 0u);
    EXPECT_EQ(g_aboutToRun, 1);
    // Neither a missing program nor a command line refused with 206 calls the callback, so the
    // count stays at the 1 from the successful launch.
    EXPECT_NE(LaunchAndWait(nullptr, L"C:\\none.exe", &exitCode, CountAboutToRun), 0u);
    const std::wstring tooLong(40000, L'x');
    EXPECT_EQ(LaunchAndWait(&tooLong, ChildPath(), &exitCode, CountAboutToRun), 206u);
    EXPECT_EQ(g_aboutToRun, 1);
}

TEST(LaunchAndWait, CommandLineOverThePlatformLimitIsRefused) {
    const std::wstring arguments(40000, L'x');
    // Seeded with 5 so the check shows a refused launch still sets the exit code to 0.
    Result exitCode = 5;
    EXPECT_EQ(LaunchAndWait(&arguments, ChildPath(), &exitCode), 206u);
    EXPECT_EQ(exitCode, 0u);
}

}  // namespace
}  // namespace sfx
