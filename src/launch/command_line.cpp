// The child's command line.
#include "launch/launch.h"

namespace sfx {

std::wstring BuildLaunchCommandLine(const std::wstring& program, const std::wstring* arguments) {
    std::wstring line = L"\"" + program + L"\"";
    if (arguments) line += L" " + *arguments;
    // Cutting would silently change what the child is asked to do: refuse instead.
    if (line.size() > kMaxCommandLine) return std::wstring();
    return line;
}

}  // namespace sfx
