// The child start. Until it lands, every start fails as a start that cannot be made.
#include "launch/launch.h"

#include <windows.h>

namespace sfx {

Result LaunchAndWait(const std::wstring*, const std::wstring&, Result* exitCode) {
    if (exitCode) *exitCode = 0;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace sfx
