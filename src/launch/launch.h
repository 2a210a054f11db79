// Starting a program and waiting for its end. Windows only.
#pragma once

#include <string>

#include "format/sfxformat.h"

namespace sfx {

// Starts `program` with `arguments` after its quoted path, waits for it and stores its exit
// code. Returns 0, or the Windows error code of the failed step with `exitCode` at 0.
Result LaunchAndWait(const std::wstring* arguments, const std::wstring& program, Result* exitCode);

}  // namespace sfx
