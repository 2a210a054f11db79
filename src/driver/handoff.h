// The driver's steps that hand the run to somebody else: its own copy ("/Autorun") and an
// installed product's setup library. Windows only.
#pragma once

#include "driver/sequence.h"

namespace sfx {

// Copies the stub into the working folder under its own name and runs the copy with the rest
// of the arguments, then removes the working folder. False when no copy could be made (the
// run goes on as usual); otherwise `exitCode` is the launcher's result, the run's exit code.
bool RelaunchSelfCopy(const RunState& state, Result& exitCode);

// Asks an installed product's setup library (found through HKEY_LOCAL_MACHINE) to take the
// main setup program over. Busy: the busy message unless quiet, then the quiet flag, result
// 5, the stop flag and the busy child code. Taken over: the program under the product's
// folder and " /spawnfordeleter". Anything else changes nothing.
HandOffOutcome HandOffToInstalledProduct(RunState& state);

}  // namespace sfx
