// Opening the archive: the file's own signature first, then the trailer and the directory,
// all read through the one stream the archive holds.
#include <memory>

#include "archive/archive.h"
#include "record/record.h"

namespace sfx {

namespace {

// The trailer and the directory in front of the closing block at `blockOffset`.
Result ReadDirectory(SfxArchive& archive, uint32_t blockOffset, SignatureKind kind) {
    // Where the trailer ends: right before a raw or P-256 block, a line break before a digest
    // block.
    uint32_t trailerEnd = 0;
    if (kind == SIG_KIND_RAW || kind == SIG_KIND_P256) {
        trailerEnd = blockOffset;
    } else if (kind == SIG_KIND_MD5 && blockOffset >= kDigestBlockGap) {
        trailerEnd = blockOffset - kDigestBlockGap;
    } else {
        return kErrorFileInvalid;
    }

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

// Opens the file once, held, for everything the archive reads; an archive that holds it
// already keeps that one.
bool Hold(SfxArchive& archive, const std::wstring& stubPath) {
    return archive.stream.m_open || archive.stream.OpenForReadHeld(stubPath);
}

}  // namespace

Result OpenHeldArchive(SfxArchive& archive, const TrustedKeys& keys,
                       ClosingBlockFindings* findings) {
    ClosingBlockFindings unasked;  // the stub asks for none; the steps are the same
    if (!findings) findings = &unasked;
    if (!archive.stream.m_open) return kErrorFileInvalid;
    LocatedBlock& block = findings->block;
    findings->located = LocateSignature(archive.stream, block);
    if (findings->located != kOk) return kErrorFileInvalid;
    findings->verified =
        VerifyFileSignature(ModeForKind(block.kind), archive.stream, keys, &findings->matchedKey);
    if (findings->verified != kOk) return kErrorFileInvalid;
    return ReadDirectory(archive, block.offset, block.kind);
}

Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath, const TrustedKeys& keys) {
    if (!Hold(archive, stubPath)) return kErrorFileInvalid;
    return OpenHeldArchive(archive, keys);
}

Result ReadArchiveDirectory(SfxArchive& archive, const std::wstring& stubPath) {
    if (!Hold(archive, stubPath)) return kErrorFileInvalid;
    LocatedBlock block;
    if (LocateSignature(archive.stream, block) != kOk) return kErrorFileInvalid;
    return ReadDirectory(archive, block.offset, block.kind);
}

Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath) {
    return OpenArchive(archive, stubPath, kBuiltInTrustedKeys);
}

}  // namespace sfx
