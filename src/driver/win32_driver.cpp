// The Windows side of the driver: the stub's own path, and the effects the run asks for.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <string>

#include "archive/archive.h"
#include "driver/decisions.h"
#include "driver/driver.h"
#include "driver/handoff.h"
#include "driver/sequence.h"
#include "launch/launch.h"
#include "probe/probe.h"
#include "ui/progress.h"

namespace sfx {
namespace {

// Every path and name buffer in this file is this size, and results are checked against it.
constexpr DWORD kPathCapacity = MAX_PATH;

// Maps each step of the run's SetupEffects onto the stub's free functions. The only state the
// object itself keeps is the open archive.
class Win32SetupEffects final : public SetupEffects {
  public:
    Result CreateWorkingFolder(std::wstring& folder) override {
        // No handle on the folder is kept here, so DeleteFolderTree can only reach it again by its
        // path.
        return sfx::CreateWorkingFolder(folder);
    }
    bool RelaunchSelfCopy(const RunState& state, Result& exitCode) override {
        return sfx::RelaunchSelfCopy(state, exitCode);
    }
    Result OpenArchive(const std::wstring& stubPath) override {
        // Opens the archive into archive_, which StoredName, StoredCommandLine and both extract
        // calls read from afterward, so this must come first.
        return sfx::OpenArchive(archive_, stubPath);
    }
    const std::wstring& StoredName() const override { return archive_.StoredName(); }
    const std::wstring& StoredCommandLine() const override { return archive_.StoredCommandLine(); }
    Result ExtractMainProgram(const std::wstring& path) override {
        return sfx::ExtractMainProgram(archive_, path);
    }
    Result ExtractAllFiles(const std::wstring& folder) override {
        return sfx::ExtractAllFiles(archive_, folder);
    }
    void WriteResourceFiles(const std::wstring& folder) override {
        WriteResourceFile(folder, 2000, L"instui.dll");
        WriteResourceFile(folder, 2001, L"qelPromoTool.exe");
    }
    bool HandOffAllowed(const std::wstring& folder) override {
        // The product name is looked up only once the folder holds a part-program package.
        if (!HasPartProgramPackage(folder)) return false;
        wchar_t name[kPathCapacity] = {};
        return FindProductPackage(folder, name) && IsHandOffProductName(name);
    }
    HandOffOutcome HandOffToInstalledProduct(RunState& state) override {
        return sfx::HandOffToInstalledProduct(state);
    }
    bool IsBuildTooOld() override { return sfx::IsBuildTooOld(); }
    Result LaunchAndWait(const std::wstring& arguments, const std::wstring& program,
                         Result& exitCode) override {
        return sfx::LaunchAndWait(&arguments, program, &exitCode);
    }
    bool CopyFileRetry(const std::wstring& from, const std::wstring& to) override {
        return sfx::CopyFileRetry(from, to);
    }
    bool DeleteFileRetry(const std::wstring& path) override { return sfx::DeleteFileRetry(path); }
    void DeleteFolderTree(const std::wstring& folder) override {
        // Removes the tree by its path alone, with no check that the path still leads to the
        // folder this run made.
        sfx::DeleteFolderTree(folder, L"*.*", false);
    }
    void StopProgressWindow() override { sfx::StopProgressWindow(); }
    void ShowErrorReport(const std::wstring& message) override {
        MessageBoxW(nullptr, message.c_str(), L"Setup Selfextract", MB_OK | MB_ICONERROR);
    }

  private:
    // Created before the archive is opened and destroyed after the working folder is gone,
    // so the stub's own file stays open for the whole run.
    SfxArchive archive_;
};

// The stub's own path, its folder in short form and its file name.
void ReadStubPaths(RunState& state) {
    wchar_t path[kPathCapacity] = {};
    GetModuleFileNameW(nullptr, path, kPathCapacity);
    state.stubPath = path;
    const StubPathParts parts = SplitStubPath(state.stubPath);
    state.stubFolder = parts.folder;
    state.stubFileName = parts.fileName;
    wchar_t shortFolder[kPathCapacity] = {};
    // Length 0 means the call failed. A length of kPathCapacity or more is the size the call
    // needed, with nothing written. In either case the long folder is kept.
    const DWORD length = GetShortPathNameW(state.stubFolder.c_str(), shortFolder, kPathCapacity);
    if (length > 0 && length < kPathCapacity) state.stubFolder.assign(shortFolder, length);
}

}  // namespace

Result RunStub(HINSTANCE instance, const wchar_t* argumentText) {
    // Done before any window exists, including the progress window below.
    InitCommonControls();

    RunState state;
    state.argumentText = argumentText ? argumentText : L"";
    state.switches = ReadSwitches(state.argumentText.c_str());
    // Without the progress switch no window class is registered and no window is started.
    if (state.switches.showProgress) {
        RegisterProgressClass(instance);
        StartProgressWindow();
    }
    ReadStubPaths(state);

    // Lives until RunMainSequence returns, so archive_ and its open file last the whole run.
    Win32SetupEffects effects;
    return RunMainSequence(state, effects);
}

}  // namespace sfx
