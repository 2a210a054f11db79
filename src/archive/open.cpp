// Opening the archive: the file's own signature first, then the trailer and the directory,
// all read through the one stream the archive holds.
#include <memory>

#include "archive/archive.h"
#include "record/record.h"

namespace sfx {

namespace {

// The trailer and the directory in front of the closing block located.
Result ReadDirectory(SfxArchive& archive) {
    const ClosingBlock& block = LocateClosingBlock(archive);
    uint32_t trailerEnd = 0;
    if (block.found != kOk || !TrailerEnd(block, trailerEnd)) return kErrorFileInvalid;

    CUFile& file = archive.stream;
    if (file.GetSize() < trailerEnd || trailerEnd < kTrailerSize) return kErrorFileInvalid;

    const uint32_t trailerStart = trailerEnd - kTrailerSize;
    file.Seek(static_cast<int32_t>(trailerStart), kSeekStart);
    const uint32_t directoryOffset = file.ReadUInt32LE();
    char magic[sizeof(kTrailerMagic) - 1];
    uint32_t got = 0;
    if (!file.Read(magic, sizeof(magic), &got) || got != sizeof(magic) ||
        std::char_traits<char>::compare(magic, kTrailerMagic, sizeof(magic)) != 0) {
        return kErrorFileInvalid;
    }
    // The directory lies between its offset and the trailer; anything else is refused
    // before a byte is allocated.
    if (directoryOffset >= trailerStart) return kErrorFileInvalid;

    const uint32_t regionLength = trailerStart - directoryOffset;
    file.Seek(static_cast<int32_t>(directoryOffset), kSeekStart);
    BlockGuard region(file, regionLength);
    CMFile memory;
    if (!region || !memory.Attach(region.get(), regionLength)) return kErrorFileInvalid;
    std::unique_ptr<uint8_t[]> directory;
    uint32_t directoryLength = 0;
    const Result unpacked = UnpackRecord(memory, directory, directoryLength);
    memory.Close();
    region.Release();  // the packed directory is not needed once unpacked
    if (unpacked != kOk) return kErrorFileInvalid;

    if (!memory.Attach(directory.get(), directoryLength)) return kErrorFileInvalid;
    const Result parsed = ParseDirectory(memory, archive);
    memory.Close();
    return parsed;
}

}  // namespace

bool HoldArchiveFile(SfxArchive& archive, const std::wstring& path) {
    return archive.stream.IsOpen() || archive.stream.OpenForReadHeld(path);
}

const ClosingBlock& LocateClosingBlock(SfxArchive& archive) {
    ClosingBlock& block = archive.closing;
    if (archive.closingLocated) return block;
    if (!archive.stream.IsOpen()) {
        block.found = kErrorInvalidHandle;
        return block;
    }
    block.found = LocateSignature(archive.stream, block);
    archive.closingLocated = true;
    return block;
}

bool TrailerEnd(const LocatedBlock& block, uint32_t& end) {
    switch (block.kind) {
        case SIG_KIND_RAW:
        case SIG_KIND_P256:
            end = block.offset;
            return true;
        case SIG_KIND_MD5:
            if (block.offset < kDigestBlockGap) return false;
            end = block.offset - kDigestBlockGap;
            return true;
        default:
            return false;
    }
}

Result OpenHeldArchive(SfxArchive& archive, const TrustedKeys& keys, ClosingBlockCheck* check) {
    ClosingBlockCheck unasked;  // the stub asks for none; the steps are the same
    if (!check) check = &unasked;
    if (!archive.stream.IsOpen()) return kErrorFileInvalid;
    const ClosingBlock& block = LocateClosingBlock(archive);
    check->matchedKey = -1;
    check->verified = block.found != kOk
                          ? block.found
                          : VerifyFileSignature(archive.stream, block, keys, &check->matchedKey);
    if (check->verified != kOk) return kErrorFileInvalid;
    return ReadDirectory(archive);
}

Result ReadArchiveDirectory(SfxArchive& archive, const std::wstring& stubPath) {
    if (!HoldArchiveFile(archive, stubPath)) return kErrorFileInvalid;
    return ReadDirectory(archive);
}

}  // namespace sfx
