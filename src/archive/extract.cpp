// Writing the archive's contents into the working folder.
#include <cassert>
#include <memory>
#include <optional>

#include "archive/archive.h"
#include "common/common.h"
#include "record/record.h"

namespace sfx {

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

namespace {

// Reads a range of the archive's file into `block`: 0, or the reason. What lies past the
// file's end reads as zeros; but a seek or a read that fails before the end, after the
// signature was checked, must not pass for data.
Result ReadRange(CUFile& file, uint32_t offset, uint32_t length, std::optional<BlockGuard>& block) {
    if (file.Seek(static_cast<int32_t>(offset), kSeekStart) != offset) return file.m_lastError;
    block.emplace(file, length);
    if (!*block) return kErrorNotEnoughMemory;
    assert(file.m_blockBytesRead <= length);
    if (file.m_blockBytesRead != length &&
        uint64_t{offset} + file.m_blockBytesRead < file.GetSize()) {
        block.reset();
        return file.m_lastError != kOk ? file.m_lastError : kErrorHandleEof;
    }
    return kOk;
}

}  // namespace

// How the two steps report a failure. The main program is the one file the stub names and
// makes itself, and its step answers in two codes of its own whatever the disk's reason:
// 1006 when its record cannot be read or unpacked, 82 when its file cannot be made or
// written. Those two, under "extracting main exe", are what users and support documents have
// always been given for this step. A listed file passes the disk's own number on (3 for a
// missing folder, 112 for a full disk): the stub has no code of its own for a file the
// archive names, and the number is what tells the user why.
Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path) {
    std::unique_ptr<uint8_t[]> program;
    uint32_t programLength = 0;
    {
        std::optional<BlockGuard> block;
        const Result read =
            ReadRange(archive.stream, archive.mainProgramOffset, archive.mainProgramLength, block);
        if (read != kOk) return kErrorFileInvalid;
        CMFile record;
        Result unpacked = kErrorFileInvalid;
        if (record.Attach(block->get(), archive.mainProgramLength)) {
            unpacked = UnpackRecord(record, program, programLength);
            record.Close();
        }
        if (unpacked != kOk) return kErrorFileInvalid;
    }

    CUFile out;
    if (!out.CreateForWrite(path)) return kErrorCannotMake;
    uint32_t written = 0;
    const bool complete =
        out.Write(program.get(), programLength, &written) && written == programLength;
    out.Close();
    if (complete) return kOk;
    DeleteFileAtPath(path);
    return kErrorCannotMake;
}

Result ExtractEntry(const PackedFileEntry& entry, SfxArchive& archive, const std::wstring& folder) {
    // Names come from the archive: one that would reach outside the folder writes nothing,
    // and is refused before anything is allocated for it.
    if (!IsSafeEntryName(entry.name)) return kErrorInvalidName;
    std::optional<BlockGuard> block;
    const Result read = ReadRange(archive.stream, entry.offset, entry.length, block);
    if (read != kOk) return read;
    const std::wstring path = JoinPath(folder, entry.name);
    CUFile out;
    if (!out.CreateForWrite(path)) return out.m_lastError;
    uint32_t written = 0;
    const bool complete =
        out.Write(block->get(), entry.length, &written) && written == entry.length;
    out.Close();
    block.reset();
    if (complete) {
        SetFileTimes(path, entry.time);
        return kOk;
    }
    DeleteFileAtPath(path);
    return out.m_lastError;
}

Result ExtractAllFiles(SfxArchive& archive, const std::wstring& folder) {
    for (const PackedFileEntry& entry : archive.entries) {
        const Result result = ExtractEntry(entry, archive, folder);
        if (result != kOk) return result;
    }
    return kOk;
}

}  // namespace sfx
