// The Windows part of the test support, beside the portable test_files.h: what the tests,
// benchmarks and demo that run Windows programs share: environment variables set for a
// scope, the folders of a stub's run, starting a program and reading its whole 32-bit exit
// code, and small file helpers.
#pragma once

#include <windows.h>

#include <set>
#include <string>

#include "signature/signature.h"
#include "support/test_files.h"

namespace sfx::testing_support {

// Sets an environment variable (null: removes it) and puts back what it was at the end.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::wstring name_;
    std::wstring old_;
    bool had_ = false;
};

// The folders of a stub's run: a scratch folder, TEMP and TMP inside it (so that whatever a
// run leaves behind is seen), the stand-in main program's log and, when asked, its snapshot
// folder; the stand-in's exit codes are left to its defaults.
class StubRunFolders {
  public:
    StubRunFolders(const std::wstring& name, bool snapshots);

    const std::wstring& scratch() const { return scratch_.path(); }
    const std::wstring& temp() const { return temp_; }
    std::wstring log() const { return scratch() + L"\\child.log"; }
    std::wstring snapshots() const { return scratch() + L"\\snapshot"; }

  private:
    ScratchFolder scratch_;
    std::wstring temp_;
    ScopedEnvironment tempVariable_;
    ScopedEnvironment tmpVariable_;
    ScopedEnvironment logVariable_;
    ScopedEnvironment snapshotVariable_;
    ScopedEnvironment exitCodesVariable_;
};

// How a program's run went: whether it started (else `error` says why), whether it ended
// within the wait, and its whole 32-bit exit code.
struct ProgramRun {
    bool started = false;
    bool ended = false;
    DWORD exitCode = 0;
    DWORD error = 0;
};
// Starts `program` with the command line "\"program\" arguments" (no blank when `arguments`
// is empty) and waits for it up to `waitMs`.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments,
                      DWORD waitMs = INFINITE);

bool Exists(const std::wstring& path);
// The names in a folder, without "." and "..".
std::set<std::wstring> FilesIn(const std::wstring& folder);

// Sets the last-write time of a file or folder to `hours` before now, as if nothing had
// changed in it since; false when the time could not be set.
bool SetUnchangedFor(const std::wstring& path, int hours);

// A Linux path of the build tree as Wine's drive Z: sees it.
std::wstring FromBuild(const char* path);
// A file's bytes; empty when it cannot be read.
std::string ReadText(const std::wstring& path);
// Writes a file whole, replacing what was there.
void WriteBytes(const std::wstring& path, const std::string& bytes);

// Where the two fields that signing for Windows rewrites lie in a PE image, as the core's own
// reader finds them; false when the image has none.
bool FindSigningFields(std::string image, PeSigningFields& fields);

}  // namespace sfx::testing_support
