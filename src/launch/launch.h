// Starting a program and waiting for its end.
#pragma once

#include <string>

#include "format/sfxformat.h"

namespace sfx {

// The longest command line the platform passes to a new process, terminator excluded.
constexpr size_t kMaxCommandLine = 32767;

// The child's command line: the program path in double quotes, then, when there are
// arguments, one blank and the arguments unchanged (an empty argument string leaves the
// blank). Empty when the result would be longer than kMaxCommandLine.
std::wstring BuildLaunchCommandLine(const std::wstring& program, const std::wstring* arguments);

#ifdef _WIN32
// Called once the child exists, before it runs its first instruction: the caller's moment to
// put its own window away.
using ChildAboutToRun = void (*)();

// Starts `program` suspended, lets it take the foreground, calls `aboutToRun` (when given),
// lets it run and waits for it without a time limit. Returns 0 with its exit code in
// `exitCode`, or the Windows error code of the failed step with `exitCode` at 0 (206 for a
// command line too long for the platform). Both child handles are closed on every path.
Result LaunchAndWait(const std::wstring* arguments, const std::wstring& program, Result* exitCode,
                     ChildAboutToRun aboutToRun = nullptr);
#endif

}  // namespace sfx
