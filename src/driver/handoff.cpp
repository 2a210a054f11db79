// Relaunch and installed-product hand-off. Until they land, no copy is made (the run goes
// on as an ordinary run) and no installed product is asked.
#include "driver/handoff.h"

namespace sfx {

bool RelaunchSelfCopy(const RunState&, Result&) {
    return false;
}

HandOffOutcome HandOffToInstalledProduct(RunState&) {
    return HandOffOutcome::kNoEffect;
}

}  // namespace sfx
