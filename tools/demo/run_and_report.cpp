// Runs a program, waits for it and prints its exit code with all 32 bits (Wine hands only
// the low 8 bits of a Windows exit code to a Linux parent).
// usage: run_and_report.exe PROGRAM [ARGUMENTS]
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/support.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_and_report PROGRAM [ARGUMENTS]\n");
        return 2;
    }
    std::wstring arguments;
    for (int i = 2; i < argc; ++i) arguments += (i > 2 ? L" " : L"") + std::wstring(argv[i]);
    const auto run = sfx::testing_support::RunProgram(argv[1], arguments);
    if (!run.started) {
        std::printf("start failed: %lu\n", run.error);
        return 1;
    }
    std::printf("exit code: %lu (0x%08lX)\n", run.exitCode, run.exitCode);
    return 0;
}
