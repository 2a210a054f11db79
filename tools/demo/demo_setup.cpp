// The demo's main setup program: it shows what it received. It writes its command line, its
// folder, the files beside it and the exit code it ends with (the one named by
// SFXDEMO_EXIT_CODE, 0 when unset) to the file named by SFXDEMO_REPORT (UTF-8).
#include <windows.h>

#include <cwchar>
#include <string>

#include "support/program_support.h"

using sfx::program_support::Environment;
using sfx::program_support::Utf8;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder = self;
    folder.resize(folder.rfind(L'\\'));

    std::wstring report = L"command line: " + std::wstring(GetCommandLineW()) + L"\n";
    report += L"folder: " + folder + L"\n";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            report += L"file: " + std::wstring(found.cFileName) + L" (" +
                      std::to_wstring(found.nFileSizeLow) + L" bytes)\n";
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    const unsigned long exitCode =
        std::wcstoul(Environment(L"SFXDEMO_EXIT_CODE").c_str(), nullptr, 0);
    report += L"exit code: " + std::to_wstring(exitCode) + L"\n";
    const std::wstring path = Environment(L"SFXDEMO_REPORT");
    if (!path.empty()) {
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string text = Utf8(report);
            DWORD written = 0;
            WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    return static_cast<int>(exitCode);
}
