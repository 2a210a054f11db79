// File operations with retries, a folder's removal by its path, and the working folder, made
// and held in one call (its removal through that handle is in folder_removal.cpp).
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "common/common.h"
#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "driver/win32/nt_files.h"
#include "win32/handles.h"

namespace sfx {
namespace {

const wchar_t kFallbackTemp[] = L"C:\\TEMP";
// Every letter is tried for one number before the next number is; the first number is the
// thread's, as the folder name has always had it.
constexpr uint32_t kFolderNumbersTried = 64;
constexpr size_t kFolderNameLength = 17;  // "_cv_sfx.tm~" + a letter + five digits

void Pause(uint32_t ms) {
    Sleep(ms);
}

// A TEMP or TMP value that is set, not empty, and leaves room for the folder name.
bool ReadTempVariable(const wchar_t* name, std::wstring& value) {
    wchar_t buffer[kPathCapacity] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, kPathCapacity);
    if (length == 0) return false;
    if (length >= kPathCapacity) {
        // Too long for the buffer: unusable, whatever the platform left in it.
        value.clear();
        return true;
    }
    value.assign(buffer, length);
    return true;
}

bool FolderUsable(const std::wstring& base) {
    if (base.empty() || base.size() + 1 + kFolderNameLength >= kPathCapacity) return false;
    if (GetFileAttributesW(base.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // A folder that exists but cannot be examined is still used.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

bool NameTaken(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// What GetTempPath2W gives, where Windows has it (Windows 11 and the updated Windows 10):
// for SYSTEM the system's own temporary folder, which other accounts cannot write to. Empty
// where it is missing or fails.
std::wstring ReadSystemTemp() {
    using TempPath2 = DWORD(WINAPI*)(DWORD, wchar_t*);
    const auto call = reinterpret_cast<TempPath2>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    if (call == nullptr) return std::wstring();
    wchar_t buffer[kPathCapacity] = {};
    const DWORD length = call(kPathCapacity, buffer);
    if (length == 0 || length >= kPathCapacity) return std::wstring();
    return std::wstring(buffer, length);
}

}  // namespace

TokenFacts ReadTokenFacts() {
    TokenFacts facts;
    const KernelHandle token = OpenOwnToken();
    if (!token) return facts;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    facts.elevated =
        GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
        elevation.TokenIsElevated != 0;
    facts.userSid = TokenUserSid(token.get());
    if (UsesSystemTemp(facts.userSid)) facts.systemTemp = ReadSystemTemp();
    return facts;
}

HANDLE WINAPI CreateHeldFolder(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) {
    // The native call wants a full path: the one the system would make of `path` itself.
    wchar_t full[kPathCapacity] = {};
    const DWORD length = GetFullPathNameW(path, kPathCapacity, full, nullptr);
    const std::wstring ntPath =
        length > 0 && length < kPathCapacity ? NtPathFromDosPath(full) : std::wstring();
    if (ntPath.empty()) {
        SetLastError(ERROR_BAD_PATHNAME);
        return INVALID_HANDLE_VALUE;
    }
    FileHandle held;
    const LONG status = CreateHeldFolderNative(ntPath, descriptor, held);
    if (status < 0) {
        SetLastError(ErrorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    return held.release();
}

Result CreateWorkingFolder(std::wstring& folder, FileHandle& held) {
    return CreateWorkingFolder(folder, held, ReadTokenFacts(), CreateHeldFolder);
}

Result CreateWorkingFolder(std::wstring& folder, FileHandle& held, const TokenFacts& token,
                           CreateFolderCall createFolder) {
    folder.clear();
    held.reset();
    // Elevated, the folder is made with its protected descriptor in the one call that creates
    // it: made first and locked down after, it could be entered in between.
    const std::wstring sddl =
        WorkingFolderSddl(token.elevated && !token.userSid.empty(), token.userSid);
    LocalMemory descriptor;
    if (!sddl.empty()) {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &made, nullptr)) {
            return GetLastError();
        }
        descriptor.reset(made);
    }
    std::wstring base;
    // SYSTEM's own temporary folder first, where Windows gives one; its trailing '\\' is put
    // back below.
    if (UsesSystemTemp(token.userSid) && !token.systemTemp.empty()) {
        base = token.systemTemp;
        while (base.size() > 3 && base.back() == L'\\') base.pop_back();
        if (!FolderUsable(base)) base.clear();
    }
    // Else TEMP is read first; TMP only when TEMP is unset or empty. A TEMP that names no
    // usable folder falls back to C:\TEMP, not to TMP.
    if (base.empty()) {
        if (!ReadTempVariable(L"TEMP", base)) ReadTempVariable(L"TMP", base);
        if (!FolderUsable(base)) base = kFallbackTemp;
    }
    _wmkdir(base.c_str());
    if (base.back() != L'\\') base += L'\\';

    const uint32_t thread = GetCurrentThreadId();
    for (uint32_t round = 0; round < kFolderNumbersTried; ++round) {
        for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
            const std::wstring candidate = WorkingFolderName(base, letter, thread + round);
            if (NameTaken(candidate)) continue;
            // Made and opened in one call, so there is no moment in which the folder exists
            // but is not held: from here on nobody can rename it or put a link in its place.
            FileHandle made(createFolder(candidate.c_str(), descriptor.get()));
            if (made) {
                folder = candidate;
                held.reset(made.release());
                return kOk;
            }
            // Somebody made it in between: try the next name, never taking theirs. Any other
            // failure holds for every name in this folder.
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
                return error != 0 ? error : kErrorPathNotFound;
            }
        }
    }
    return kErrorAlreadyExists;
}

bool DeleteFileRetry(const std::wstring& path) {
    return RetryFileOperation([&] { return DeleteFileW(path.c_str()) != FALSE; }, Pause);
}

bool CopyFileRetry(const std::wstring& from, const std::wstring& to) {
    return RetryFileOperation([&] { return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE; },
                              Pause);
}

namespace {

// The part of `path` up to and including its last backslash.
std::wstring FolderPrefix(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

Result DeleteFolderTree(const std::wstring& folder, const std::wstring& mask, bool recurse) {
    // The folder is looked up by name, and a name with a wildcard would match other folders,
    // which would go too.
    if (folder.find_first_of(L"*?") != std::wstring::npos) return kErrorInvalidName;
    WIN32_FIND_DATAW found;
    {
        const FindHandle lookup(FindFirstFileW(folder.c_str(), &found));
        if (!lookup || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return kOk;
    }
    const std::wstring path = FolderPrefix(folder) + found.cFileName;
    // A folder that is itself a link is removed as one, and nothing behind it is touched.
    if (ClassifyEntry(found.dwFileAttributes) == EntryKind::kLink) {
        return RemoveDirectoryW(path.c_str()) ? kOk : GetLastError();
    }
    const std::wstring pattern = JoinPath(path, mask);
    const std::wstring entryPrefix = FolderPrefix(pattern);
    Result last = kOk;
    {
        WIN32_FIND_DATAW entry;
        FindHandle inner(FindFirstFileW(pattern.c_str(), &entry));
        if (inner) {
            do {
                if (std::wcscmp(entry.cFileName, L".") == 0 ||
                    std::wcscmp(entry.cFileName, L"..") == 0) {
                    continue;
                }
                const std::wstring entryPath = entryPrefix + entry.cFileName;
                const EntryKind kind = ClassifyEntry(entry.dwFileAttributes);
                if (kind == EntryKind::kLink) {
                    // A junction or symbolic link goes as a link; what it points at is never
                    // entered. RemoveDirectoryW and DeleteFileW remove the link itself.
                    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                        if (!RemoveDirectoryW(entryPath.c_str())) last = GetLastError();
                    } else {
                        DeleteFileRetry(entryPath);
                    }
                } else if (recurse && kind == EntryKind::kFolder) {
                    const Result sub = DeleteFolderTree(entryPath, mask, recurse);
                    if (sub != kOk) last = sub;
                } else {
                    DeleteFileRetry(entryPath);
                }
            } while (FindNextFileW(inner.get(), &entry));
        }
    }
    if (!RemoveDirectoryW(path.c_str())) last = GetLastError();
    return last;
}

}  // namespace sfx
