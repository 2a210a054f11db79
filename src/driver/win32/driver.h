// The stub's entry into the driver, and the file operations that other driver steps share.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "format/sfxformat.h"
#include "win32/handles.h"

namespace sfx {

// One whole run: switches, progress window, working folder, archive, child, clean-up.
// Returns the process exit code.
Result RunStub(HINSTANCE instance, const wchar_t* argumentText);

// The full path of `module` (null: the program's own file), read through a buffer of
// `capacity` characters, the terminator included. 0; 206 when the path does not fit, since a
// path cut short names another file, or none; otherwise the system's error.
Result ReadModulePath(HMODULE module, DWORD capacity, std::wstring& path);

// Makes a fresh working folder under TEMP (or TMP, or C:\TEMP; for SYSTEM, where Windows has
// GetTempPath2W, under the system's own temporary folder), puts its path into `folder`
// and its handle into `held`. Returns 0, or a Windows error code when no folder could be made;
// `folder` is then empty and `held` closed. The folder is made and opened in one call, and
// held without delete sharing: while `held` is open nobody can rename or delete it, nor put a
// link in its place, so a path under `folder` names a file inside it. When the process is
// elevated the folder is made, in that same call, with the descriptor of WorkingFolderSddl. A
// name that exists already is never used, whoever made it: the next name is tried.
Result CreateWorkingFolder(std::wstring& folder, FileHandle& held);

// What the working folder's permissions and place depend on: whether the process token is
// elevated (false where the system cannot tell, before Windows Vista), its user's SID as text,
// and, for SYSTEM alone, the system's own temporary folder as GetTempPath2W gives it (empty
// where Windows has no GetTempPath2W, and for every other account).
struct TokenFacts {
    bool elevated = false;
    std::wstring userSid;
    std::wstring systemTemp{};
};
TokenFacts ReadTokenFacts();

// The call that creates a folder and opens it, held, in one step (CreateHeldFolder), as a
// seam for the tests: it gets the path and the security descriptor, null when the folder takes
// its parent's permissions. It returns the handle, or INVALID_HANDLE_VALUE with the Windows
// error (183 when the name exists) left for GetLastError.
using CreateFolderCall = HANDLE(WINAPI*)(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor);
HANDLE WINAPI CreateHeldFolder(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor);
Result CreateWorkingFolder(std::wstring& folder, FileHandle& held, const TokenFacts& token,
                           CreateFolderCall createFolder);

// Removes the held working folder at `path`: everything inside, folders and all, then the
// folder itself. Every entry is opened relative to its folder's handle and never through a
// link: a junction or symbolic link is removed as the link, and what it points at is left
// alone. A file still in use is tried as DeleteFileRetry tries; a read-only file is never
// deleted, and its folders then stay. `held` is closed on return. Returns 0, or the last
// Windows error met. Without a held handle nothing is removed, and it gives 6.
Result RemoveHeldFolder(FileHandle& held, const std::wstring& path);

// Whether `path` still leads to the folder open as `held`.
bool HeldFolderIsAt(HANDLE held, const std::wstring& path);

// Removes, from the folder that holds `ownFolder` (the run's own working folder, held), the
// working folders of earlier runs that are over. Only a folder unchanged for an hour is taken
// (IsOldEnoughToSweep): a younger one may be that of a run, of an earlier release, that does not
// hold its folder. A folder its run still holds is left to it;
// so is one that cannot be moved aside in one rename (something inside is in use) or in which
// any entry is open; no link is ever followed. A few dozen folders and a few hundred
// milliseconds at most; nothing it meets changes the run.
void SweepStaleWorkingFolders(const std::wstring& ownFolder);

// Delete and copy (replacing the target) with up to 10 attempts, 200 ms apart. True on
// success. A read-only file is never deleted.
bool DeleteFileRetry(const std::wstring& path);
bool CopyFileRetry(const std::wstring& from, const std::wstring& to);

// Removes the entries of `folder` that match `mask` (a wildcard pattern), then the folder
// itself. With `recurse` off a subfolder is not entered and so survives, and so does
// `folder`. A link (junction or symbolic link) is never entered: it is removed as a link, and
// a `folder` that is itself one is removed as a link and nothing more. Returns 0, or the last
// Windows error met while removing folders. A missing `folder`, or a file of that name, gives 0 at
// once; a `folder` holding a wildcard character gives 123 and removes nothing.
Result DeleteFolderTree(const std::wstring& folder, const std::wstring& mask, bool recurse);

}  // namespace sfx
