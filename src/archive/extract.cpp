// Writing single files: the main program unpacked, a listed file copied as stored or unpacked,
// each through fixed buffers; and the names that may be written.
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/extraction.h"
#include "common/common.h"
#include "record/record.h"

namespace sfx {
namespace {

// The piece a stored file is copied in: memory stays the same whatever the file's size.
constexpr uint32_t kCopyPieceSize = 1024 * 1024;

// A name Windows reserves for a device, with any extension and blanks before it ("nul.txt",
// "COM1 .log"): a file of that name cannot be made, and opening it opens the device.
bool IsDeviceName(const std::wstring& name) {
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (base == device) return true;
    }
    // COM and LPT with any digit, 0 included, and the superscripts 1, 2 and 3, which Windows
    // takes as digits there.
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) {
        return false;
    }
    const wchar_t last = base[3];
    return (last >= L'0' && last <= L'9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
}

// One part of a path: a name that Windows creates as it is given.
bool IsCreatableName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (const wchar_t c : name) {
        if (CodeOf(c) < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) return false;
    }
    // Windows drops a final dot or blank, and the file would then have another name.
    if (name.back() == L'.' || name.back() == L' ') return false;
    return !IsDeviceName(name);
}

struct FreeDeleter {
    void operator()(uint8_t* block) const { std::free(block); }
};

// Copies [offset, offset + length) of the archive's file to `out`, a piece at a time.
Result CopyRange(ArchiveView& source, uint32_t offset, uint32_t length, OutputFile& out) {
    const uint32_t pieceSize = length < kCopyPieceSize ? length : kCopyPieceSize;
    const std::unique_ptr<uint8_t, FreeDeleter> buffer(
        static_cast<uint8_t*>(std::malloc(pieceSize == 0 ? 1 : pieceSize)));
    if (!buffer) return kErrorNotEnoughMemory;
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < pieceSize ? length - done : pieceSize;
        if (!ReadZeroFilled(source, uint64_t{offset} + done, buffer.get(), piece)) {
            return ReadError(source);
        }
        if (!out.Put(buffer.get(), piece)) return out.Error();
        done += piece;
    }
    return kOk;
}

}  // namespace

bool IsSafeEntryName(const std::wstring& name) {
    if (name.empty()) return false;
    // A colon names a drive ("C:x") or an alternate data stream ("x:stream").
    if (name.find(L':') != std::wstring::npos) return false;
    if (name.front() == L'\\' || name.front() == L'/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = name.size();
        if (name.compare(start, end - start, L"..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool IsSafeEntryPath(const std::wstring& path) {
    uint32_t parts = 0;
    for (size_t start = 0;;) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (++parts > kMaxEntryPathParts || !IsCreatableName(path.substr(start, end - start))) {
            return false;
        }
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// How the two steps report a failure. The main program is the one file the stub names and
// makes itself, and its step answers in two codes of its own whatever the disk's reason:
// 1006 when its record cannot be read or unpacked, 82 when its file cannot be made or
// written. Those two, under "extracting main exe", are what users and support documents have
// always been given for this step. A listed file passes the disk's own number on (3 for a
// missing folder, 112 for a full disk): the stub has no code of its own for a file the
// archive names, and the number is what tells the user why.
Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path) {
    OutputFile out(path);
    uint32_t produced = 0;
    const Result unpacked = UnpackRecordTo(archive.stream, archive.mainProgramOffset,
                                           archive.mainProgramLength, out, produced);
    if (unpacked == kErrorWriteFault) return kErrorCannotMake;
    if (unpacked != kOk) return kErrorFileInvalid;
    return out.Finish() ? kOk : kErrorCannotMake;
}

Result ExtractSingleEntry(const PackedFileEntry& entry, bool unpack, ArchiveView& source,
                          const std::wstring& folder, HeldFolders& folders) {
    // Names come from the archive: one that would reach outside the folder, or that Windows
    // would make into another name, writes nothing, and is refused before anything is made
    // or read for it.
    if (!IsWritableEntry(entry)) return kErrorInvalidName;
    // Held until the file is written: no folder on the way can be swapped for a link meanwhile.
    if (entry.fromPath) {
        const Result made = folders.Make(folder, entry.name);
        if (made != kOk) return made;
    }
    const std::wstring path = JoinPath(folder, entry.name);
    OutputFile out(path);
    Result result = kOk;
    if (unpack) {
        uint32_t produced = 0;
        result = UnpackRecordTo(source, entry.offset, entry.length, out, produced);
        if (result == kErrorWriteFault) {
            result = out.Error();
        } else if (result == kErrorReadFault) {
            result = ReadError(source);
        } else if (result != kOk) {
            result = kErrorFileInvalid;
        }
    } else {
        result = CopyRange(source, entry.offset, entry.length, out);
    }
    out.SetTimeOnFinish(entry.time);
    if (result == kOk && !out.Finish()) result = out.Error();
    return result;
}

Result ExtractEntry(const PackedFileEntry& entry, SfxArchive& archive, const std::wstring& folder) {
    // A file of a block alone is no file: its range is the whole block's.
    if (entry.sliced) return IsWritableEntry(entry) ? kErrorFileInvalid : kErrorInvalidName;
    ArchiveView source(archive.stream, nullptr);
    HeldFolders folders;
    return ExtractSingleEntry(entry, entry.unpack, source, folder, folders);
}

}  // namespace sfx
