// The removal of the run's held working folder and of the folders that runs which are over
// left behind. Both work through handles, each entry opened relative to its folder's handle
// and never through a link: a junction or symbolic link inside is removed as the link it is,
// and what it points at is never entered.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "driver/win32/nt_files.h"
#include "win32/handles.h"

namespace sfx {
namespace {

// Deeper than any setup lays out; a deeper tree is left where it goes deeper.
constexpr int kDepthLimit = 64;
// What the run's own removal lists of one folder: every entry a setup could leave.
constexpr size_t kOwnEntryLimit = 1000000;

constexpr LONG kStatusObjectNameNotFound = static_cast<LONG>(0xC0000034);

// The access of an entry that goes: delete, and for a folder listing it.
constexpr ACCESS_MASK kFolderRemovalAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK kEntryRemovalAccess = DELETE | FILE_READ_ATTRIBUTES;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void Pause(uint32_t ms) {
    Sleep(ms);
}

// The kind of an opened entry: what the folder listed, and what its handle says, since the
// entry can have been replaced by a link between the two.
EntryKind KindOf(uint32_t listed, HANDLE opened) {
    const EntryKind kind = ClassifyEntry(listed);
    if (kind == EntryKind::kLink) return kind;
    return ClassifyEntry(AttributesOf(opened)) == EntryKind::kLink ? EntryKind::kLink : kind;
}

// Opens, marks and closes one entry; true when it is gone or going.
bool DeleteEntry(HANDLE parent, const FolderEntry& entry, ULONG options) {
    FileHandle opened;
    const LONG status =
        OpenEntry(parent, entry.name, kEntryRemovalAccess, kShareAll, options, opened);
    if (status == kStatusObjectNameNotFound) return true;
    return status >= 0 && MarkForDeletion(opened.get()) >= 0;
}

Result EmptyOwnFolder(HANDLE folder, int depth);

// One entry of the run's own folder. A file still in use is tried again, as a path-based
// delete would be; a read-only file is never deleted.
Result RemoveOwnEntry(HANDLE folder, const FolderEntry& entry, int depth) {
    const EntryKind kind = ClassifyEntry(entry.attributes);
    if (kind == EntryKind::kFile) {
        if (entry.attributes & FILE_ATTRIBUTE_READONLY) return kErrorAccessDenied;
        const bool gone = RetryFileOperation(
            [&] { return DeleteEntry(folder, entry, FILE_NON_DIRECTORY_FILE); }, Pause);
        return gone ? kOk : kErrorAccessDenied;
    }
    if (kind == EntryKind::kLink) {
        return DeleteEntry(folder, entry, 0) ? kOk : kErrorAccessDenied;
    }
    // A real folder: held without delete sharing while it is emptied, so it cannot be swapped.
    FileHandle sub;
    LONG status = OpenEntry(folder, entry.name, kFolderRemovalAccess, kHeldFolderSharing,
                            FILE_DIRECTORY_FILE, sub);
    if (status == kStatusObjectNameNotFound) return kOk;
    if (status < 0) return ErrorFromStatus(status);
    Result last = kOk;
    if (KindOf(entry.attributes, sub.get()) != EntryKind::kLink) {
        if (depth >= kDepthLimit) return kErrorFilenameTooLong;
        last = EmptyOwnFolder(sub.get(), depth + 1);
    }
    status = MarkForDeletion(sub.get());
    return status < 0 ? ErrorFromStatus(status) : last;
}

Result EmptyOwnFolder(HANDLE folder, int depth) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, kOwnEntryLimit, entries)) return kErrorAccessDenied;
    Result last = kOk;
    for (const FolderEntry& entry : entries) {
        const Result result = RemoveOwnEntry(folder, entry, depth);
        if (result != kOk) last = result;
    }
    return last;
}

// A stale folder's entries, all opened before any is deleted: each without sharing, so that
// an entry anybody has open refuses, and the folder is then left whole.
struct OpenedEntry {
    FileHandle handle;
    std::vector<std::unique_ptr<OpenedEntry>> children;
};
using OpenedEntries = std::vector<std::unique_ptr<OpenedEntry>>;

bool OpenAllExclusively(HANDLE folder, int depth, size_t& budget, OpenedEntries& opened) {
    if (depth >= kDepthLimit) return false;
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, budget, entries)) return false;
    budget -= entries.size();
    for (const FolderEntry& entry : entries) {
        const EntryKind kind = ClassifyEntry(entry.attributes);
        // A read-only file would stay, and the folder with it: better left whole.
        if ((entry.attributes & FILE_ATTRIBUTE_READONLY) && kind == EntryKind::kFile) return false;
        std::unique_ptr<OpenedEntry> child(new (std::nothrow) OpenedEntry);
        if (!child) return false;
        const ACCESS_MASK access =
            kind == EntryKind::kFolder ? kFolderRemovalAccess : kEntryRemovalAccess;
        const ULONG options = kind == EntryKind::kFolder ? FILE_DIRECTORY_FILE
                              : kind == EntryKind::kFile ? FILE_NON_DIRECTORY_FILE
                                                         : 0;
        if (OpenEntry(folder, entry.name, access, 0, options, child->handle) < 0) return false;
        if (kind == EntryKind::kFolder &&
            KindOf(entry.attributes, child->handle.get()) == EntryKind::kFolder) {
            if (!OpenAllExclusively(child->handle.get(), depth + 1, budget, child->children)) {
                return false;
            }
        }
        opened.push_back(std::move(child));
    }
    return true;
}

// Children first, each closed once marked, so that its folder is empty when its turn comes.
void DeleteOpened(OpenedEntries& opened) {
    for (const std::unique_ptr<OpenedEntry>& entry : opened) {
        DeleteOpened(entry->children);
        MarkForDeletion(entry->handle.get());
        entry->handle.reset();
    }
}

// One stale folder, by name inside TEMP (open as `temp`).
void SweepFolder(HANDLE temp, const std::wstring& name, const std::wstring& ownName) {
    // A live run holds its folder without delete sharing: the open fails, and the folder is
    // left to it. Held here the same way, nobody renames it while it is swept.
    FileHandle folder;
    if (OpenEntry(temp, name, kFolderRemovalAccess, kHeldFolderSharing, FILE_DIRECTORY_FILE,
                  folder) < 0 ||
        ClassifyEntry(AttributesOf(folder.get())) != EntryKind::kFolder) {
        return;
    }
    // Moved aside in one step, which the system refuses while a file inside is open (a child
    // of a killed run still running from it): such a folder is left as it is.
    const std::wstring aside = AsideFolderName(name, ownName);
    if (aside.empty() || RenameEntry(folder.get(), temp, aside) < 0) return;
    size_t budget = kSweepEntryLimit;
    OpenedEntries opened;
    if (!OpenAllExclusively(folder.get(), 0, budget, opened)) return;
    DeleteOpened(opened);
    MarkForDeletion(folder.get());
}

uint64_t Ticks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The names in TEMP that are working folders' and real folders, not links, not `ownName`,
// unchanged for long enough.
std::vector<std::wstring> StaleCandidates(const std::wstring& base, const std::wstring& ownName) {
    std::vector<std::wstring> names;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    WIN32_FIND_DATAW found;
    const FindHandle find(FindFirstFileW((base + L"_cv_sfx.tm~*").c_str(), &found));
    if (!find) return names;
    do {
        const std::wstring name = found.cFileName;
        if (IsWorkingFolderName(name) && name != ownName &&
            ClassifyEntry(found.dwFileAttributes) == EntryKind::kFolder &&
            IsOldEnoughToSweep(Ticks(found.ftLastWriteTime), Ticks(now))) {
            names.push_back(name);
        }
    } while (names.size() < static_cast<size_t>(kSweepFolderLimit) &&
             FindNextFileW(find.get(), &found));
    return names;
}

}  // namespace

Result RemoveHeldFolder(FileHandle& held, const std::wstring& path) {
    // Removal goes through the folder held; a path alone could lead through a link.
    if (!held) return kErrorInvalidHandle;
    Result last = EmptyOwnFolder(held.get(), 0);
    // The folder itself needs delete access, which its holder refuses to everybody, itself
    // included: it is let go, opened again by its name without following a link, and deleted
    // only when that is the same folder. Emptied, there is nothing left in it to lose.
    const EntryIdentity identity = IdentityOf(held.get());
    held.reset();
    wchar_t full[kPathCapacity] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), kPathCapacity, full, nullptr);
    const std::wstring ntPath =
        length > 0 && length < kPathCapacity ? NtPathFromDosPath(full) : std::wstring();
    FileHandle again;
    const LONG status = ntPath.empty() ? kStatusObjectNameNotFound
                                       : OpenEntry(nullptr, ntPath, kFolderRemovalAccess, kShareAll,
                                                   FILE_DIRECTORY_FILE, again);
    if (status < 0) return last != kOk ? last : ErrorFromStatus(status);
    if (!SameIdentity(identity, IdentityOf(again.get()))) return kErrorAccessDenied;
    const LONG marked = MarkForDeletion(again.get());
    if (marked < 0) last = ErrorFromStatus(marked);
    return last;
}

bool HeldFolderIsAt(HANDLE held, const std::wstring& path) {
    // Opened for its attributes only, which no holder's sharing refuses, and following links:
    // the question is what the path leads to now.
    const FileHandle now(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return now && SameIdentity(IdentityOf(held), IdentityOf(now.get()));
}

void SweepStaleWorkingFolders(const std::wstring& ownFolder) {
    const size_t slash = ownFolder.rfind(L'\\');
    if (slash == std::wstring::npos) return;
    const std::wstring base = ownFolder.substr(0, slash + 1);
    const std::wstring ownName = ownFolder.substr(slash + 1);
    // TEMP itself is opened as the user set it, links and all; only what lies inside it is
    // never followed.
    const FileHandle temp(CreateFileW(base.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!temp) return;
    const DWORD start = GetTickCount();
    for (const std::wstring& name : StaleCandidates(base, ownName)) {
        if (GetTickCount() - start > kSweepTimeLimitMs) break;
        SweepFolder(temp.get(), name, ownName);
    }
}

}  // namespace sfx
