// The floor of the stub's job, measured inside Wine piece by piece: the digest of the whole
// package, writing the payload into 20 files, starting and waiting for a GUI child, and
// removing the folder. Prints each piece and the sum in milliseconds (best of RUNS).
// usage: floor.exe PACKAGE CHILD PAYLOAD_BYTES [RUNS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "support/support.h"

namespace {

double Now() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: floor PACKAGE CHILD PAYLOAD_BYTES [RUNS]\n");
        return 2;
    }
    const std::wstring package = argv[1];
    const std::wstring child = argv[2];
    const size_t payload = std::wcstoull(argv[3], nullptr, 10);
    const int runs = argc > 4 ? _wtoi(argv[4]) : 5;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"sfx-floor";
    std::vector<char> bytes(payload / 20, 'x');

    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int run = 0; run < runs; ++run) {
        double t = Now();
        uint8_t digest[16];
        sfx::Md5OfFilePrefix(package, digest, 0);
        double times[4];
        times[0] = Now() - t;

        t = Now();
        CreateDirectoryW(folder.c_str(), nullptr);
        for (int i = 0; i < 20; ++i) {
            const std::wstring path = folder + L"\\file" + std::to_wstring(i);
            HANDLE file =
                CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
        times[1] = Now() - t;

        t = Now();
        sfx::testing_support::RunProgram(child, L"");
        times[2] = Now() - t;

        t = Now();
        for (int i = 0; i < 20; ++i) DeleteFileW((folder + L"\\file" + std::to_wstring(i)).c_str());
        RemoveDirectoryW(folder.c_str());
        times[3] = Now() - t;
        for (int i = 0; i < 4; ++i) best[i] = times[i] < best[i] ? times[i] : best[i];
    }
    std::printf("digest %.1f\nwrite %.1f\nchild %.1f\ndelete %.1f\nsum %.1f\n", best[0], best[1],
                best[2], best[3], best[0] + best[1] + best[2] + best[3]);
    return 0;
}
