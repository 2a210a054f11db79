// The retry rhythm of file operations that a process which has just ended may still block.
#include "driver/decisions.h"

namespace sfx {

bool RetryFileOperation(const std::function<bool()>& attempt,
                        const std::function<void(uint32_t)>& pause) {
    for (int i = 0; i < kFileAttempts; ++i) {
        if (attempt()) return true;
        pause(kFileRetryPauseMs);
    }
    return false;
}

}  // namespace sfx
