// The progress window. Until the window lands, the run simply shows none.
#include "ui/progress.h"

namespace sfx {

void RegisterProgressClass(HINSTANCE) {}

uint32_t StartProgressWindow() {
    return 0;
}

void StopProgressWindow() {}

}  // namespace sfx
