// The run of one stub from the working folder to the exit code, written against an
// interface of effects so that the order of steps, the stages, the start loop, the report
// and the exit code are decided in portable code.
#pragma once

#include <cstdint>
#include <string>

#include "driver/decisions.h"
#include "format/sfxformat.h"

namespace sfx {

// The run state that the steps share; paths are UTF-16 Windows paths.
struct RunState {
    RunSwitches switches;
    std::wstring argumentText;  // lpCmdLine as received
    std::wstring stubPath;
    // Why the stub's path could not be read whole (0 when it could): a path cut short by its
    // buffer would name another file, so the run neither opens nor copies it.
    Result stubPathError = kOk;
    std::wstring stubFolder;  // short form, no trailing backslash
    std::wstring stubFileName;
    std::wstring workingFolder;
    std::wstring packageCopyPath;
    std::wstring mainProgramPath;
    std::wstring childCommandLine;
    int32_t stage = kStageOpenArchive;
    Result result = kOk;
    Result childCode = 0;
    bool stop = false;
    // The run's one message box is shown (the busy message): the error report shows none.
    bool messageShown = false;
};

constexpr int kStartBudget = 3;

// What a hand-off to an installed product did: nothing, took the main setup program over
// (its copy is `program`), or said the product is busy. `childCode` is what the product's
// library left in the child code (the busy code when busy); the sequence decides the rest.
enum class HandOffOutcome { kNoEffect, kTakenOver, kBusy };
struct HandOffReport {
    HandOffOutcome outcome = HandOffOutcome::kNoEffect;
    Result childCode = 0;
    std::wstring program;
};

// The effects the sequence asks for; the Windows implementation makes the real calls.
class SetupEffects {
  public:
    virtual ~SetupEffects() = default;

    // Fills `folder` and makes the folder; a non-zero Windows code when none could be made.
    virtual Result CreateWorkingFolder(std::wstring& folder) = 0;
    // True when the stub's copy ran (the run then ends with `exitCode`, once the working
    // folder is removed).
    virtual bool RelaunchSelfCopy(const RunState& state, Result& exitCode) = 0;
    virtual Result OpenArchive(const std::wstring& stubPath) = 0;
    virtual const std::wstring& StoredName() const = 0;
    virtual const std::wstring& StoredCommandLine() const = 0;
    virtual Result ExtractMainProgram(const std::wstring& path) = 0;
    virtual Result ExtractAllFiles(const std::wstring& folder) = 0;
    virtual void WriteResourceFiles(const std::wstring& folder) = 0;
    // The edition gate: a part-program package and the eda or edb product package.
    virtual bool HandOffAllowed(const std::wstring& folder) = 0;
    // Offers the main setup program at `mainProgramPath` to an installed product.
    virtual HandOffReport HandOffToInstalledProduct(const std::wstring& mainProgramPath) = 0;
    // The one message box of a run that a busy product ends.
    virtual void ShowBusyMessage() = 0;
    virtual bool IsBuildTooOld() = 0;
    virtual Result LaunchAndWait(const std::wstring& arguments, const std::wstring& program,
                                 Result& exitCode) = 0;
    virtual bool CopyFileRetry(const std::wstring& from, const std::wstring& to) = 0;
    virtual bool DeleteFileRetry(const std::wstring& path) = 0;
    virtual void DeleteFolderTree(const std::wstring& folder) = 0;
    virtual void StopProgressWindow() = 0;
    virtual void ShowErrorReport(const std::wstring& message) = 0;
};

// Runs the steps from the working folder on. `state` holds the switches, the argument text
// and the stub's path, folder and file name. Returns the exit code.
Result RunMainSequence(RunState& state, SetupEffects& effects);

}  // namespace sfx
