// Writing the archive's contents into the working folder.
#include <memory>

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

// The stored bytes of a range of the archive's file, or null with the reason. What lies past
// the file's end reads as zeros; but a seek or a read that fails before the end, after the
// signature was checked, must not pass for data.
uint8_t* ReadRange(CUFile& file, uint32_t offset, uint32_t length, Result& failure) {
    if (file.Seek(static_cast<int32_t>(offset), kSeekStart) != offset) {
        failure = file.m_lastError;
        return nullptr;
    }
    uint8_t* block = file.ReadBlock(length);
    if (block == nullptr) {
        failure = kErrorNotEnoughMemory;
    } else if (file.m_blockBytesRead != length &&
               uint64_t{offset} + file.m_blockBytesRead < file.GetSize()) {
        failure = file.m_lastError != kOk ? file.m_lastError : kErrorHandleEof;
        file.ReleaseBlock(block);
        return nullptr;
    }
    return block;
}

}  // namespace

Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path) {
    CUFile& file = archive.stream;
    Result failure = kErrorFileInvalid;
    uint8_t* block = ReadRange(file, archive.mainProgramOffset, archive.mainProgramLength, failure);
    // Memory, or a range past the end of the file: the archive cannot be read (1006).
    if (block == nullptr) return failure == kErrorNotEnoughMemory ? kErrorFileInvalid : failure;
    CMFile record;
    std::unique_ptr<uint8_t[]> program;
    uint32_t programLength = 0;
    Result unpacked = kErrorFileInvalid;
    if (record.Attach(block, archive.mainProgramLength)) {
        unpacked = UnpackRecord(record, program, programLength);
        record.Close();
    }
    file.ReleaseBlock(block);
    if (unpacked != kOk) return kErrorFileInvalid;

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
    CUFile& file = archive.stream;
    Result failure = kErrorNotEnoughMemory;
    uint8_t* block = ReadRange(file, entry.offset, entry.length, failure);
    if (block == nullptr) return failure;
    // Names come from the archive: one that would reach outside the folder writes nothing.
    if (!IsSafeEntryName(entry.name)) {
        file.ReleaseBlock(block);
        return kErrorInvalidName;
    }
    const std::wstring path = JoinPath(folder, entry.name);
    CUFile out;
    if (!out.CreateForWrite(path)) {
        file.ReleaseBlock(block);
        return out.m_lastError;
    }
    uint32_t written = 0;
    const bool complete = out.Write(block, entry.length, &written) && written == entry.length;
    out.Close();
    file.ReleaseBlock(block);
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
