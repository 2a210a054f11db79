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

Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path) {
    CUFile& file = archive.stream;
    file.Seek(static_cast<int32_t>(archive.mainProgramOffset), kSeekStart);
    uint8_t* block = file.ReadBlock(archive.mainProgramLength);
    if (block == nullptr) return kErrorFileInvalid;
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
    file.Seek(static_cast<int32_t>(entry.offset), kSeekStart);
    uint8_t* block = file.ReadBlock(entry.length);
    if (block == nullptr) return kErrorNotEnoughMemory;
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
