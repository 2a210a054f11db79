// The native file calls behind the held working folder, looked up in ntdll at run time.
#include "driver/win32/nt_files.h"

#include <winternl.h>

#include <cstring>
#include <memory>
#include <new>

namespace sfx {
namespace {

// The native calls' own types, and the parts of their structures the stub reads or fills.
using NtCreateFileCall = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                      LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using NtQueryDirectoryFileCall = LONG(NTAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*,
                                              ULONG, ULONG, BOOLEAN, UNICODE_STRING*, BOOLEAN);
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using StatusToErrorCall = ULONG(NTAPI*)(LONG);

// The information classes passed to NtQueryDirectoryFile and NtSetInformationFile; each selects
// the layout of the matching struct below.
constexpr ULONG kFileDirectoryInformation = 1;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
// Negative as a LONG, so a failed call tests as status < 0. STATUS_NO_MORE_FILES is negative too,
// which is why ListFolder checks for it before its general failure test.
constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNoMemory = static_cast<LONG>(0xC0000017);
// The longest name a native path string can carry, in characters.
constexpr size_t kLongestNativeName = 32767;

// The system's FILE_DIRECTORY_INFORMATION layout. fileName[1] is only the first character of a
// name that runs on past the struct, fileNameLength bytes long and not zero-terminated.
struct DirectoryInformation {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER endOfFile;
    LARGE_INTEGER allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;  // in bytes
    WCHAR fileName[1];
};

// The system's FILE_RENAME_INFORMATION layout. The new name follows in place of fileName and is
// taken relative to rootDirectory.
struct RenameInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;  // in bytes
    WCHAR fileName[1];
};

struct DispositionInformation {
    BOOLEAN deleteFile;
};

// GetModuleHandleW takes no reference, so nothing needs freeing. A missing export yields null.
FARPROC NativeCall(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

template <typename Call>
Call Native(const char* name) {
    // The cast goes through void* to change one function pointer type to another. A null lookup
    // stays null, so every caller tests the result before calling.
    return reinterpret_cast<Call>(reinterpret_cast<void*>(NativeCall(name)));
}

// A counted string over `text`, which must outlive it; false when too long for one.
bool CountedString(const std::wstring& text, UNICODE_STRING& counted) {
    // Length is in bytes and must fit a USHORT: 32767 characters × 2 = 65534, just under 65535.
    if (text.size() > kLongestNativeName) return false;
    counted.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    counted.Buffer = const_cast<wchar_t*>(text.c_str());
    return true;
}

LONG CreateOrOpen(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG sharing,
                  ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR descriptor,
                  FileHandle& opened) {
    // Emptied first, so on any failure the caller is left with no handle, never an old one.
    opened.reset();
    const auto create = Native<NtCreateFileCall>("NtCreateFile");
    if (create == nullptr) return kStatusNotImplemented;
    UNICODE_STRING counted;
    if (!CountedString(name, counted)) return kStatusInvalidParameter;
    OBJECT_ATTRIBUTES attributes;
    // With a null `parent`, the name is read as a full native path; otherwise it is relative to
    // that folder's handle.
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, parent, descriptor);
    IO_STATUS_BLOCK io = {};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const LONG status = create(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                               sharing, disposition, options, nullptr, 0);
    // Success and informational statuses are non-negative. Only then is the returned handle taken
    // into `opened`.
    if (status >= 0) opened.reset(handle);
    return status;
}

LONG SetInformation(HANDLE entry, void* information, ULONG size, ULONG kind) {
    const auto set = Native<NtSetInformationFileCall>("NtSetInformationFile");
    if (set == nullptr) return kStatusNotImplemented;
    IO_STATUS_BLOCK io = {};
    return set(entry, &io, information, size, kind);
}

}  // namespace

Result ErrorFromStatus(LONG status) {
    // A null toError or a zero mapping gives kErrorCallNotImplemented, so a failed status never
    // reports as kOk.
    if (status >= 0) return kOk;
    const auto toError = Native<StatusToErrorCall>("RtlNtStatusToDosError");
    const Result error = toError != nullptr ? toError(status) : kErrorCallNotImplemented;
    return error != 0 ? error : kErrorCallNotImplemented;
}

LONG CreateHeldFolderNative(const std::wstring& ntPath, PSECURITY_DESCRIPTOR descriptor,
                            FileHandle& held) {
    // FILE_CREATE: an existing name fails rather than being opened, whatever it is; and with
    // FILE_OPEN_REPARSE_POINT no link met at the name is followed.
    return CreateOrOpen(
        nullptr, ntPath, kHeldFolderAccess, kHeldFolderSharing, FILE_CREATE,
        FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, descriptor,
        held);
}

LONG OpenEntry(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG sharing,
               ULONG options, FileHandle& entry) {
    // SYNCHRONIZE is added because FILE_SYNCHRONOUS_IO_NONALERT needs it. FILE_OPEN fails on a
    // name that does not exist rather than creating it.
    return CreateOrOpen(parent, name, access | SYNCHRONIZE, sharing, FILE_OPEN,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                        entry);
}

bool ListFolder(HANDLE folder, size_t limit, std::vector<FolderEntry>& entries) {
    entries.clear();
    const auto query = Native<NtQueryDirectoryFileCall>("NtQueryDirectoryFile");
    if (query == nullptr) return false;
    constexpr ULONG kBufferSize = 64 * 1024;
    // ULONG-aligned, as the entries laid out in it are.
    const std::unique_ptr<ULONG[]> buffer(new (std::nothrow) ULONG[kBufferSize / sizeof(ULONG)]);
    if (!buffer) return false;
    // The first query restarts the scan from the folder's start. Each later query continues where
    // the last buffer ended.
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
        IO_STATUS_BLOCK io = {};
        const LONG status = query(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kBufferSize,
                                  kFileDirectoryInformation, FALSE, nullptr, restart);
        // Checked before status < 0 because this status is itself negative. Reaching it is the
        // normal end of the listing.
        if (status == kStatusNoMoreFiles) return true;
        if (status < 0) return false;
        const auto* at = reinterpret_cast<const uint8_t*>(buffer.get());
        for (;;) {
            const auto* entry = reinterpret_cast<const DirectoryInformation*>(at);
            // The byte length is halved for characters, e.g. 10 bytes gives a 5-character name.
            const std::wstring name(entry->fileName, entry->fileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // "." and ".." are skipped before this test, so they never count toward `limit`.
                // On returning false here, `entries` keeps the first `limit` names found.
                if (entries.size() >= limit) return false;
                entries.push_back(FolderEntry{name, entry->fileAttributes});
            }
            // A zero offset marks the last entry in this buffer, not in the folder; the outer loop
            // then asks for more.
            if (entry->nextEntryOffset == 0) break;
            at += entry->nextEntryOffset;
        }
    }
}

LONG MarkForDeletion(HANDLE entry) {
    DispositionInformation disposition = {TRUE};
    return SetInformation(entry, &disposition, sizeof(disposition), kFileDispositionInformation);
}

LONG RenameEntry(HANDLE entry, HANDLE parent, const std::wstring& newName) {
    // Same bound as CountedString, so fileNameLength and the total stay well within ULONG.
    if (newName.size() > kLongestNativeName) return kStatusInvalidParameter;
    // sizeof already includes the one-character array and any padding, so the name always fits.
    const size_t bytes = sizeof(RenameInformation) + newName.size() * sizeof(wchar_t);
    const std::unique_ptr<ULONG[]> buffer(new (std::nothrow)
                                              ULONG[(bytes + sizeof(ULONG) - 1) / sizeof(ULONG)]);
    if (!buffer) return kStatusNoMemory;
    auto* rename = reinterpret_cast<RenameInformation*>(buffer.get());
    // FALSE makes the call fail when the new name is already taken.
    rename->replaceIfExists = FALSE;
    rename->rootDirectory = parent;
    rename->fileNameLength = static_cast<ULONG>(newName.size() * sizeof(wchar_t));
    std::memcpy(rename->fileName, newName.data(), newName.size() * sizeof(wchar_t));
    return SetInformation(entry, rename, static_cast<ULONG>(bytes), kFileRenameInformation);
}

uint32_t AttributesOf(HANDLE entry) {
    BY_HANDLE_FILE_INFORMATION information = {};
    return GetFileInformationByHandle(entry, &information) ? information.dwFileAttributes : 0;
}

EntryIdentity IdentityOf(HANDLE entry) {
    EntryIdentity identity;
    BY_HANDLE_FILE_INFORMATION information = {};
    // On failure `known` stays false and the numbers stay zero.
    if (!GetFileInformationByHandle(entry, &information)) return identity;
    identity.known = true;
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
    return identity;
}

bool SameIdentity(const EntryIdentity& one, const EntryIdentity& other) {
    // Two unknown identities never compare equal, even though their zero fields match.
    return one.known && other.known && one.volume == other.volume &&
           one.indexHigh == other.indexHigh && one.indexLow == other.indexLow;
}

}  // namespace sfx
