// The native file calls that hold the working folder and remove folders without following a
// link: create a folder and open it in one call, open an entry relative to its folder's
// handle, list a folder's entries, rename and delete by handle. They are ntdll's, looked up at
// run time (ntdll is in every process, and the stub imports only the system's usual DLLs).
// Windows only; the driver's own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/sfxformat.h"
#include "win32/handles.h"

namespace sfx {

// A native status (NTSTATUS) as the Windows error code the rest of the stub reports.
Result ErrorFromStatus(LONG status);

// The access and sharing of a held folder: listed and entered, never deleted or renamed by
// anybody while held, since it is shared for reading and writing only. It asks no delete
// access itself: a handle with delete access would keep the child from making the folder its
// current folder, which is opened without delete sharing.
constexpr ACCESS_MASK kHeldFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kHeldFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Creates the folder at `ntPath` (a native path) and opens it, held, in the same call; with
// `descriptor` (null: the parent's permissions). A name that exists is never opened: the
// status is then STATUS_OBJECT_NAME_COLLISION.
LONG CreateHeldFolderNative(const std::wstring& ntPath, PSECURITY_DESCRIPTOR descriptor,
                            FileHandle& held);

// Opens `name` inside the folder of `parent` (or the native path `name` when `parent` is null),
// never following a link: a reparse point is opened as itself.
LONG OpenEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG sharing,
               ULONG options, FileHandle& entry);

// One entry of a folder: its name and attributes as the folder lists them.
struct FolderEntry {
    std::wstring name;
    uint32_t attributes = 0;
};
// The entries of the folder open as `folder` (with list access), "." and ".." left out; stops
// after `limit` entries and returns false when there were more, or when listing failed.
bool ListFolder(HANDLE folder, size_t limit, std::vector<FolderEntry>& entries);

// Marks the entry open as `entry` (with delete access) for deletion: it goes when the last
// handle on it is closed.
LONG MarkForDeletion(HANDLE entry);

// Renames the folder or file open as `entry` (with delete access) to `newName` in the folder
// open as `parent`; never replaces an existing entry.
LONG RenameEntry(HANDLE entry, HANDLE parent, const std::wstring& newName);

// The attributes of the open entry, read from its handle; 0 when they cannot be read.
uint32_t AttributesOf(HANDLE entry);

// Which file or folder a handle is on: its volume and file index; `known` is false when the
// system would not say.
struct EntryIdentity {
    bool known = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};
EntryIdentity IdentityOf(HANDLE entry);
// Both known and the same.
bool SameIdentity(const EntryIdentity& one, const EntryIdentity& other);

}  // namespace sfx
