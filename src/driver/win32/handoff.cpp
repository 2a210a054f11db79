// Handing the run to somebody else: the stub's own copy ("/Autorun"), and an installed
// product's setup library, which may take the main setup program over or say it is busy.
#include "driver/win32/handoff.h"

#include <windows.h>

#include "common/common.h"
#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "launch/launch.h"
#include "win32/handles.h"

namespace sfx {
namespace {

const wchar_t kOlderLineKey[] = L"Software\\Tessary Software\\Corvane\\4.0";
const wchar_t kNewerLineKey[] = L"Software\\CORVANE Software\\Corvane";
const wchar_t kNewerLineKeyAlternative[] = L"Software\\Tessary Software\\Corvane\\5.0";
const wchar_t kBusyMessage[] =
    L"Setup cannot be started at this time.\ncorvane! is currently updating.\n"
    L"Please wait until it finishes and run setup again.";
constexpr size_t kProductCodeCapacity = 100;

// An open registry key, closed on every path.
class RegistryKey {
  public:
    bool Open(const wchar_t* path) {
        HKEY key = nullptr;
        key_.reset();
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        key_.reset(key);
        return true;
    }
    // Reads a value into `buffer` of `capacity` characters. One character is held back, so
    // a value that fills the buffer still ends in a terminator.
    bool Read(const wchar_t* name, wchar_t* buffer, size_t capacity) const {
        DWORD bytes = static_cast<DWORD>((capacity - 1) * sizeof(wchar_t));
        return RegQueryValueExW(key_.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                                &bytes) == ERROR_SUCCESS;
    }

  private:
    RegistryKeyHandle key_;
};

// The export's contract: the main program's path (8-bit for the older line, wide for the
// newer) and the child code, which the library may set to the busy code.
using CopySfxFunction = uint32_t(WINAPI*)(const void* mainProgramPath, uint32_t* childCode);

}  // namespace

bool RelaunchSelfCopy(const RunState& state, Result& exitCode, ChildAboutToRun aboutToRun) {
    const std::wstring copyPath = JoinPath(state.workingFolder, state.stubFileName);
    // One attempt: a copy that cannot be made leaves no trace and the run goes on here.
    if (!CopyFileW(state.stubPath.c_str(), copyPath.c_str(), FALSE)) {
        DeleteFileW(copyPath.c_str());
        return false;
    }
    const std::wstring arguments = SelfCopyArguments(state.argumentText);
    Result copyExitCode = 0;  // the copy's own code is not used
    exitCode = LaunchAndWait(&arguments, copyPath, &copyExitCode, aboutToRun);
    // A read-only attribute carried over from the stub must not keep the copy alive.
    SetFileAttributesW(copyPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    return true;
}

void ShowBusyMessage() {
    MessageBoxW(nullptr, kBusyMessage, L"Setup Selfextract", MB_OK | MB_ICONERROR);
}

HandOffReport HandOffToInstalledProduct(const std::wstring& mainProgramPath) {
    HandOffReport report;
    wchar_t productCode[kProductCodeCapacity] = {};
    wchar_t programFolder[kPathCapacity] = {};
    bool oldProduct = false;
    RegistryKey key;
    if (key.Open(kOlderLineKey) && key.Read(L"Product", productCode, kProductCodeCapacity) &&
        IsOldProductCode(productCode)) {
        oldProduct = true;
    } else {
        if (!key.Open(kNewerLineKey) && !key.Open(kNewerLineKeyAlternative)) {
            return report;
        }
        // A failed read leaves the code as it was: empty, or the older line's.
        key.Read(L"Product", productCode, kProductCodeCapacity);
        if (!IsHandOffEditionCode(productCode)) return report;
    }
    if (!key.Read(L"ProgramFolder", programFolder, kPathCapacity) &&
        !key.Read(L"Corvane4ProgramFolder", programFolder, kPathCapacity)) {
        return report;
    }

    // Its own dependencies resolve from its folder.
    const std::wstring libraryPath = JoinPath(programFolder, L"Setup\\setlink.dll");
    LibraryHandle library(
        LoadLibraryExW(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!library) return report;
    auto copySfx = reinterpret_cast<CopySfxFunction>(
        reinterpret_cast<void*>(GetProcAddress(library.get(), "setlinkCopySfx")));
    if (!copySfx) return report;

    uint32_t childCode = 0;
    uint32_t result = 0;
    if (oldProduct) {
        const auto narrow = WideToNarrow(mainProgramPath);
        if (!narrow) return report;
        result = copySfx(narrow.get(), &childCode);
    } else {
        result = copySfx(mainProgramPath.c_str(), &childCode);
    }
    report.childCode = childCode;
    // Busy wins over whatever the library returned: setup must not run now.
    if (childCode == kBusyCode) {
        report.outcome = HandOffOutcome::kBusy;
    } else if (result == 0) {
        report.outcome = HandOffOutcome::kTakenOver;
        report.program = JoinPath(programFolder, L"Setup\\Sfx\\corvane.setup");
    }
    return report;
}

}  // namespace sfx
