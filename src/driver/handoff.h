// The driver's steps that hand the run to somebody else: its own copy ("/Autorun") and an
// installed product's setup library. Windows only.
#pragma once

#include "driver/sequence.h"

namespace sfx {

// Copies the stub into the working folder and runs the copy. False when no copy was made
// (the run goes on as usual); otherwise `exitCode` is the run's exit code.
bool RelaunchSelfCopy(const RunState& state, Result& exitCode);

// Asks an installed product to take the main setup program over.
HandOffOutcome HandOffToInstalledProduct(RunState& state);

}  // namespace sfx
