// The driver's steps that hand the run to somebody else: its own copy ("/Autorun") and an
// installed product's setup library. Windows only.
#pragma once

#include "driver/sequence.h"
#include "launch/launch.h"

namespace sfx {

// Copies the stub into the working folder under its own name and runs the copy with the rest
// of the arguments. False when no copy could be made (the run goes on as usual); otherwise
// `exitCode` is the launcher's result, the run's exit code.
bool RelaunchSelfCopy(const RunState& state, Result& exitCode, ChildAboutToRun aboutToRun);

// Asks an installed product's setup library (found through HKEY_LOCAL_MACHINE) to take the
// main setup program over, and says what it answered: busy (the child code is the busy
// code), taken over (the program under the product's folder), or no effect.
HandOffReport HandOffToInstalledProduct(const std::wstring& mainProgramPath);

// The busy message box.
void ShowBusyMessage();

}  // namespace sfx
