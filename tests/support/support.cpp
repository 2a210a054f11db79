// The Windows part of the test support: what the programs that run Windows programs share.
#include "support/support.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "driver/win32/driver.h"
#include "win32/handles.h"

namespace sfx::testing_support {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring FromBuild(const char* path) {
    std::wstring out = L"Z:";
    for (const char* c = path; *c; ++c) out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return out;
}

std::string ReadText(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void RemoveTree(const std::wstring& path) {
    if (Exists(path)) DeleteFolderTree(path, L"*.*", true);
}

bool SetUnchangedFor(const std::wstring& path, int hours) {
    const FileHandle entry(CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = ((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) -
                           uint64_t(hours) * 3600 * 10000000;
    const FILETIME then = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return entry && SetFileTime(entry.get(), nullptr, nullptr, &then);
}

std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
        std::vector<wchar_t> old(size);
        const DWORD length = GetEnvironmentVariableW(name, old.data(), size);
        had_ = length < size;
        if (had_) old_.assign(old.data(), length);
    }
    SetEnvironmentVariableW(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

StubRunFolders::StubRunFolders(const std::wstring& name, bool snapshots)
    : scratch_(name),
      temp_(scratch_.MakeFolder(L"temp")),
      tempVariable_(L"TEMP", temp_.c_str()),
      tmpVariable_(L"TMP", temp_.c_str()),
      logVariable_(L"SFX_CHILD_LOG", log().c_str()),
      snapshotVariable_(L"SFX_CHILD_SNAPSHOT",
                        snapshots ? scratch_.MakeFolder(L"snapshot").c_str() : nullptr),
      exitCodesVariable_(L"SFX_CHILD_EXIT_CODES", nullptr) {}

ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD waitMs) {
    ProgramRun run;
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &created)) {
        run.error = GetLastError();
        return run;
    }
    const KernelHandle process(created.hProcess);
    const KernelHandle thread(created.hThread);
    run.started = true;
    run.ended = WaitForSingleObject(process.get(), waitMs) == WAIT_OBJECT_0;
    if (run.ended && !GetExitCodeProcess(process.get(), &run.exitCode)) run.error = GetLastError();
    return run;
}

bool FindSigningFields(std::string image, PeSigningFields& fields) {
    CMFile stream;
    return stream.Attach(reinterpret_cast<uint8_t*>(image.data()),
                         static_cast<uint32_t>(image.size())) &&
           FindPeSigningFields(stream, fields);
}

}  // namespace sfx::testing_support
