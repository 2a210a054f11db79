// The stub's entry into the driver, and the file operations that other driver steps share.
// Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "format/sfxformat.h"

namespace sfx {

// One whole run: switches, progress window, working folder, archive, child, clean-up.
// Returns the process exit code.
Result RunStub(HINSTANCE instance, const wchar_t* argumentText);

// The full path of `module` (null: the program's own file), read through a buffer of
// `capacity` characters, the terminator included. 0; 206 when the path does not fit, since a
// path cut short names another file, or none; otherwise the system's error.
Result ReadModulePath(HMODULE module, DWORD capacity, std::wstring& path);

// Makes a fresh working folder under TEMP (or TMP, or C:\TEMP) and puts its path into
// `folder`. Returns 0, or a Windows error code when no folder could be made; `folder` is
// then empty. When the process is elevated the folder is made, in the one call that creates
// it, with the descriptor of WorkingFolderSddl. A folder that exists already is never used,
// whoever made it: the next name is tried.
Result CreateWorkingFolder(std::wstring& folder);

// What the working folder's permissions depend on: whether the process token is elevated
// (false where the system cannot tell, before Windows Vista) and its user's SID as text.
struct TokenFacts {
    bool elevated = false;
    std::wstring userSid;
};
TokenFacts ReadTokenFacts();

// The call that creates a folder (CreateDirectoryW), as a seam for the tests: it gets the
// path and the security attributes, null when the folder takes its parent's permissions.
using CreateFolderCall = BOOL(WINAPI*)(const wchar_t* path, SECURITY_ATTRIBUTES* attributes);
Result CreateWorkingFolder(std::wstring& folder, const TokenFacts& token,
                           CreateFolderCall createFolder);

// Delete and copy (replacing the target) with up to 10 attempts, 200 ms apart. True on
// success. A read-only file is never deleted.
bool DeleteFileRetry(const std::wstring& path);
bool CopyFileRetry(const std::wstring& from, const std::wstring& to);

// Removes the entries of `folder` that match `mask` (a wildcard pattern), then the folder
// itself. With `recurse` off a subfolder is not entered and so survives, and so does
// `folder`. Returns 0, or the last Windows error met while removing folders. A missing
// `folder`, or a file of that name, gives 0 at once; a `folder` holding a wildcard
// character gives 123 and removes nothing.
Result DeleteFolderTree(const std::wstring& folder, const std::wstring& mask, bool recurse);

}  // namespace sfx
