// The Windows side of the driver: the stub's own path, and the effects the run asks for.
#include <windows.h>

#include <string>
#include <utility>

#include "archive/archive.h"
#include "driver/decisions.h"
#include "driver/sequence.h"
#include "driver/win32/driver.h"
#include "driver/win32/handoff.h"
#include "launch/launch.h"
#include "probe/probe.h"
#include "stub_resources.h"
#include "ui/progress.h"
#include "win32/handles.h"

namespace sfx {
namespace {

class Win32SetupEffects final : public SetupEffects {
  public:
    Result CreateWorkingFolder(std::wstring& folder) override {
        const Result result = sfx::CreateWorkingFolder(folder, heldFolder_);
        if (result != kOk) return result;
        heldPath_ = folder;
        // With its own folder held, the run clears what runs that are over left in TEMP.
        SweepStaleWorkingFolders(folder);
        return kOk;
    }
    bool RelaunchSelfCopy(const RunState& state, Result& exitCode) override {
        // The copy is made while the stub holds its own file, so the bytes copied are the
        // bytes this run would have checked and used; a file that cannot be held is not
        // copied, and the run goes on here to report it.
        if (!HoldArchiveFile(archive_, state.stubPath)) return false;
        return sfx::RelaunchSelfCopy(state, exitCode, sfx::StopProgressWindow);
    }
    Result OpenArchive(const std::wstring& stubPath) override {
        if (!HoldArchiveFile(archive_, stubPath)) return kErrorFileInvalid;
        // The keys of this file's own key slot: those a packager wrote into the package's
        // copy of the stub decide, the policy word with them.
        return sfx::OpenHeldArchive(archive_, sfx::kBuiltInTrustedKeys);
    }
    const std::wstring& StoredName() const override { return archive_.storedName; }
    const std::wstring& StoredCommandLine() const override { return archive_.storedCommandLine; }
    Result ExtractMainProgram(const std::wstring& path) override {
        return sfx::ExtractMainProgram(archive_, path);
    }
    Result ExtractAllFiles(const std::wstring& folder) override {
        return sfx::ExtractAllFiles(archive_, folder);
    }
    void WriteResourceFiles(const std::wstring& folder) override {
        WriteResourceFile(folder, SFX_INSTUI_FILE_ID, SFX_INSTUI_FILE_NAME);
        WriteResourceFile(folder, SFX_PROMO_TOOL_FILE_ID, SFX_PROMO_TOOL_FILE_NAME);
    }
    bool HandOffAllowed(const std::wstring& folder) override {
        if (!HasPartProgramPackage(folder)) return false;
        wchar_t name[kPathCapacity] = {};
        return FindProductPackage(folder, name) && IsHandOffProductName(name);
    }
    HandOffReport HandOffToInstalledProduct(const std::wstring& mainProgramPath) override {
        return sfx::HandOffToInstalledProduct(mainProgramPath);
    }
    void ShowBusyMessage() override { sfx::ShowBusyMessage(); }
    bool IsBuildTooOld() override { return sfx::IsBuildTooOld(); }
    Result LaunchAndWait(const std::wstring& arguments, const std::wstring& program,
                         Result& exitCode) override {
        // A program of the working folder starts only from the folder the run holds: its
        // path must still lead there.
        if (heldFolder_ && IsInside(program, heldPath_) &&
            !HeldFolderIsAt(heldFolder_.get(), heldPath_)) {
            exitCode = 0;
            return kErrorAccessDenied;
        }
        // The window goes before the child runs its first instruction.
        return sfx::LaunchAndWait(&arguments, program, &exitCode, sfx::StopProgressWindow);
    }
    bool CopyFileRetry(const std::wstring& from, const std::wstring& to) override {
        return sfx::CopyFileRetry(from, to);
    }
    bool DeleteFileRetry(const std::wstring& path) override { return sfx::DeleteFileRetry(path); }
    // The run removes the one folder it made, once, through the handle that holds it: never
    // a folder by its path alone, which a link put in its place could lead elsewhere.
    void DeleteFolderTree(const std::wstring& folder) override {
        if (heldFolder_ && folder == heldPath_) RemoveHeldFolder(heldFolder_, folder);
    }
    void StopProgressWindow() override { sfx::StopProgressWindow(); }
    void ShowErrorReport(const std::wstring& message) override {
        MessageBoxW(nullptr, message.c_str(), L"Setup Selfextract", MB_OK | MB_ICONERROR);
    }

  private:
    // Whether `path` lies inside `folder`.
    static bool IsInside(const std::wstring& path, const std::wstring& folder) {
        return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == L'\\';
    }

    // The stub's own file, opened once by path (HoldArchiveFile) and held from then on:
    // sharing it with readers only, so that nobody can write, rename or replace it while the
    // run reads it. Every later read (the closing block, its check, the directory, every
    // entry) goes through this one open file, never through the path again. Created before
    // the archive is opened and destroyed after the working folder is gone, so the file stays
    // open for the whole run.
    SfxArchive archive_;
    // The working folder, held from its creation until its removal, and its path.
    FileHandle heldFolder_;
    std::wstring heldPath_;
};

// The stub's own path, its folder in short form and its file name.
void ReadStubPaths(RunState& state) {
    state.stubPathError = ReadModulePath(nullptr, kPathCapacity, state.stubPath);
    const StubPathParts parts = SplitStubPath(state.stubPath);
    state.stubFolder = parts.folder;
    state.stubFileName = parts.fileName;
    wchar_t shortFolder[kPathCapacity] = {};
    const DWORD length = GetShortPathNameW(state.stubFolder.c_str(), shortFolder, kPathCapacity);
    if (length > 0 && length < kPathCapacity) state.stubFolder.assign(shortFolder, length);
}

// A program started from a downloads folder must not load DLLs planted there: the default
// search is restricted to the system folder. Looked up at run time, as older systems lack it.
void RestrictDllSearchToSystemFolder() {
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    auto setDirectories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDirectories) setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The common controls' initialisation (export 17), from the system folder's comctl32 by its
// full path, so no copy beside the stub is ever loaded. The library stays loaded for the
// run: the animation control's class lives in it.
void InitCommonControlsFromSystemFolder() {
    wchar_t folder[kPathCapacity] = {};
    const UINT length = GetSystemDirectoryW(folder, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return;
    HMODULE comctl = LoadLibraryW((std::wstring(folder, length) + L"\\comctl32.dll").c_str());
    if (comctl == nullptr) return;
    using InitFunction = void(WINAPI*)();
    auto init = reinterpret_cast<InitFunction>(
        reinterpret_cast<void*>(GetProcAddress(comctl, MAKEINTRESOURCEA(17))));
    if (init) init();
}

}  // namespace

Result ReadModulePath(HMODULE module, DWORD capacity, std::wstring& path) {
    path.clear();
    std::wstring buffer(capacity, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), capacity);
    // A path that fills the buffer was cut short: older systems say so only by the length.
    if (length >= capacity) return kErrorFilenameTooLong;
    if (length == 0) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : kErrorFileNotFound;
    }
    buffer.resize(length);
    path = std::move(buffer);
    return kOk;
}

Result RunStub(HINSTANCE instance, const wchar_t* argumentText) {
    RestrictDllSearchToSystemFolder();
    InitCommonControlsFromSystemFolder();

    RunState state;
    state.argumentText = argumentText ? argumentText : L"";
    state.switches = ReadSwitches(state.argumentText.c_str());
    // The window's one owner: shown from here, and gone when the run is over, whatever
    // stopped it before.
    const ProgressWindowScope window(instance, state.switches.showProgress);
    ReadStubPaths(state);

    Win32SetupEffects effects;
    return RunMainSequence(state, effects);
}

}  // namespace sfx
