// The order of one run's steps, the start loop, the error report and the exit code.
#include "driver/sequence.h"

#include "common/common.h"

namespace sfx {
namespace {

// Copies the unpacked main program to the name it is started under. The copy's outcome is
// not acted on here: a copy that failed leaves no program to start, and the start that
// follows reports that, in the spawning stage, with the launcher's code. That is the report
// this failure has always had, and the exit codes scripts see for it.
void CopyMainProgram(const RunState& state, SetupEffects& effects) {
    static_cast<void>(effects.CopyFileRetry(state.packageCopyPath, state.mainProgramPath));
}

// The start loop: the main setup program runs until it answers anything but the restart
// code, at most kStartBudget times. Every start is followed by the delete of the program,
// so every start after the first runs a fresh copy of the package copy first.
void RunStartLoop(RunState& state, SetupEffects& effects) {
    for (int start = 0; start < kStartBudget && !state.stop; ++start) {
        if (start > 0) CopyMainProgram(state, effects);
        state.result =
            effects.LaunchAndWait(state.childCommandLine, state.mainProgramPath, state.childCode);
        effects.DeleteFileRetry(state.mainProgramPath);
        if (state.result != kOk || state.childCode != kRestartCode) state.stop = true;
    }
}

// Offers the main setup program to an installed product and applies its answer. True when
// the product is busy: setup must not run now, and the busy message is the run's one box.
bool HandOff(RunState& state, SetupEffects& effects) {
    const HandOffReport report = effects.HandOffToInstalledProduct(state.mainProgramPath);
    state.childCode = report.childCode;
    switch (report.outcome) {
        case HandOffOutcome::kBusy:
            effects.StopProgressWindow();
            if (!state.switches.quiet) {
                effects.ShowBusyMessage();
                state.messageShown = true;
            }
            state.result = kErrorAccessDenied;
            state.stop = true;
            return true;
        case HandOffOutcome::kTakenOver:
            state.mainProgramPath = report.program;
            state.childCommandLine += L" /spawnfordeleter";
            return false;
        case HandOffOutcome::kNoEffect:
            return false;
    }
    return false;
}

// Everything that happens inside the working folder, from opening the archive to the last
// start of the main setup program.
void RunInWorkingFolder(RunState& state, SetupEffects& effects) {
    state.stage = kStageOpenArchive;
    state.result =
        state.stubPathError != kOk ? state.stubPathError : effects.OpenArchive(state.stubPath);
    if (state.result != kOk) return;

    state.packageCopyPath = JoinPath(state.workingFolder, kPackageCopyName);
    state.mainProgramPath = JoinPath(state.workingFolder, kMainProgramName);
    state.stage = kStageExtractMain;
    state.result = effects.ExtractMainProgram(state.packageCopyPath);
    if (state.result != kOk) return;

    CopyMainProgram(state, effects);
    state.stage = kStageExtractFiles;
    state.result = effects.ExtractAllFiles(state.workingFolder);
    if (state.result != kOk) return;

    state.childCommandLine =
        BuildChildCommandLine(effects.StoredCommandLine(), effects.StoredName(), state.stubFolder,
                              state.workingFolder, state.argumentText);

    state.stage = kStageSpawning;
    effects.WriteResourceFiles(state.workingFolder);

    state.stop = false;
    state.childCode = 0;
    if (effects.HandOffAllowed(state.workingFolder) && HandOff(state, effects)) return;

    if (effects.IsBuildTooOld() &&
        state.childCommandLine.find(L"/GetEdition:") != std::wstring::npos) {
        effects.StopProgressWindow();
        state.childCommandLine += L" /inet";
    }

    RunStartLoop(state, effects);
}

}  // namespace

Result RunMainSequence(RunState& state, SetupEffects& effects) {
    const Result folderResult = effects.CreateWorkingFolder(state.workingFolder);
    const bool haveFolder = folderResult == kOk;
    if (!haveFolder) {
        // Without a folder of its own every later path would be a bare name in the current
        // folder: stop before anything is written.
        state.stage = kStageWorkingFolder;
        state.result = folderResult;
    } else {
        Result selfCopyExit = kOk;
        if (state.switches.selfCopy && state.stubPathError == kOk &&
            effects.RelaunchSelfCopy(state, selfCopyExit)) {
            // The copy has ended: its folder goes, and its result is the run's, unmapped.
            effects.DeleteFolderTree(state.workingFolder);
            return selfCopyExit;
        }
        RunInWorkingFolder(state, effects);
    }

    effects.StopProgressWindow();
    if (state.result != kOk) {
        // In the spawning stage the child's code is the one to report, unless the start
        // itself failed and left it at 0: then the launcher's own error stays.
        if (state.stage == kStageSpawning && state.childCode != 0) state.result = state.childCode;
        if (!state.switches.quiet && !state.messageShown) {
            effects.ShowErrorReport(FormatErrorReport(state.result, state.stage));
        }
    } else {
        state.result = state.childCode;
    }
    const Result exitCode = MapExitCode(state.result, state.switches.packageInstall);
    if (haveFolder) effects.DeleteFolderTree(state.workingFolder);
    return exitCode;
}

}  // namespace sfx
