// A stand-in for the main setup program in end-to-end runs. Told by environment variables:
//   SFX_CHILD_LOG        append "START <own command line>" (UTF-8) for every start
//   SFX_CHILD_SNAPSHOT   copy every file of its own folder, subfolders too, into
//                        SNAPSHOT\<start number>
//   SFX_CHILD_EXIT_CODES comma-separated exit codes, one per start (decimal or 0x hex);
//                        the last one repeats, none means 0
//   SFX_CHILD_HOLD       a file of its own folder to keep locked for a second after this
//                        program has ended (a helper copy of it holds the file, and its own
//                        image with it)
//   SFX_CHILD_TOUCH      a file (the running package) to try to rename and to open for
//                        writing, as any program of the user could while the stub runs; logs
//                        "TOUCH rename=<error> write=<error>" (0: it succeeded)
//   SFX_CHILD_WAIT_FOR   a file whose appearance this program waits for (a minute at most)
//                        after its start is logged, so that a test can act while it runs
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "support/program_support.h"

namespace {

using sfx::program_support::AppendToFile;
using sfx::program_support::Environment;
using sfx::program_support::Utf8;

// How many starts the log already records.
int PreviousStarts(const std::wstring& log) {
    HANDLE file =
        CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    int starts = 0;
    for (size_t at = text.find("START "); at != std::string::npos;
         at = text.find("START ", at + 1)) {
        ++starts;
    }
    return starts;
}

// Copies every file of `folder` into `target`, and those of its subfolders into subfolders of
// the same names: what the setup program finds, as it finds it.
void CopyTree(const std::wstring& folder, const std::wstring& target) {
    CreateDirectoryW(target.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyTree(folder + L"\\" + name, target + L"\\" + name);
        } else {
            CopyFileW((folder + L"\\" + name).c_str(), (target + L"\\" + name).c_str(), FALSE);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void Snapshot(const std::wstring& target) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.resize(folder.rfind(L'\\'));
    CopyTree(folder, target);
}

DWORD ExitCodeFor(int start) {
    const std::wstring codes = Environment(L"SFX_CHILD_EXIT_CODES");
    std::vector<DWORD> values;
    for (const wchar_t* at = codes.c_str(); *at;) {
        wchar_t* end = nullptr;
        values.push_back(static_cast<DWORD>(std::wcstoul(at, &end, 0)));
        at = *end == L',' ? end + 1 : end;
        if (end == at && *at) break;
    }
    if (values.empty()) return 0;
    return values[start < static_cast<int>(values.size()) ? start : values.size() - 1];
}

// The helper: holds `path` open without sharing for a second, then ends.
int HoldFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Sleep(1000);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 0;
}

// Starts the helper on a file of this program's folder, without waiting for it.
void StartHolder(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.resize(folder.rfind(L'\\'));
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --hold " + folder + L"\\" + name;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        Sleep(100);  // let it take the file before this program ends
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// Tries what a program racing the stub would: move its package away (and back), and open it
// for writing. Each is undone when it succeeds, so the run itself is unchanged.
std::string TouchFile(const std::wstring& path) {
    const std::wstring aside = path + L".moved";
    DWORD renameError = 0;
    if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else {
        renameError = GetLastError();
    }
    DWORD writeError = 0;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    } else {
        writeError = GetLastError();
    }
    return "TOUCH rename=" + std::to_string(renameError) + " write=" + std::to_string(writeError);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR arguments, int) {
    const std::wstring hold = L"--hold ";
    if (std::wcsncmp(arguments, hold.c_str(), hold.size()) == 0) {
        return HoldFile(arguments + hold.size());
    }
    const std::wstring log = Environment(L"SFX_CHILD_LOG");
    const int start = log.empty() ? 0 : PreviousStarts(log);
    if (!log.empty()) AppendToFile(log, "START " + Utf8(GetCommandLineW()) + "\n");
    const std::wstring waitFor = Environment(L"SFX_CHILD_WAIT_FOR");
    for (int i = 0; !waitFor.empty() && i < 1200 &&
                    GetFileAttributesW(waitFor.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++i) {
        Sleep(50);
    }
    const std::wstring snapshot = Environment(L"SFX_CHILD_SNAPSHOT");
    if (!snapshot.empty()) Snapshot(snapshot + L"\\" + std::to_wstring(start + 1));
    const std::wstring held = Environment(L"SFX_CHILD_HOLD");
    if (!held.empty()) StartHolder(held);
    const std::wstring touch = Environment(L"SFX_CHILD_TOUCH");
    if (!touch.empty() && !log.empty()) AppendToFile(log, TouchFile(touch) + "\n");
    return static_cast<int>(ExitCodeFor(start));
}
