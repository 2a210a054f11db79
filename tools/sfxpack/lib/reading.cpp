// Reading a package as the stub reads itself, or only its directory, through the one file
// held; a stub's keys; and the certificate table of a signed file.
#include <algorithm>

#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

// The method of a stored range, judged by its first bytes.
const char* DescribeStored(const uint8_t* bytes, uint32_t length) {
    // A range too short to hold a record's magic cannot be a record.
    if (length >= kRecordMagicSize) {
        switch (RecordMethod(bytes)) {
            case kMethodZlib:
                return "zlib";
            case kMethodLzma:
                return "lzma";
            case kMethodZstd:
                return "zstd";
            default:
                break;
        }
    }
    // Any range whose magic names none of the three methods is taken as stored as it is.
    return "stored";
}

}  // namespace

void ReadStubKeys(const fs::path& stub, TrustedKeys& keys, KeySlotPlace* place) {
    CUFile file;
    // Opens the stub by path and hands the open file to the overload below, which reads its key
    // slot.
    if (!file.OpenForRead(Wide(stub))) {
        throw PackError{Utf8(stub) + ": cannot be read: " + Meaning(file.LastError())};
    }
    ReadStubKeys(file, stub, keys, place);
}

void ReadStubKeys(CGenFile& file, const fs::path& name, TrustedKeys& keys, KeySlotPlace* place) {
    // Any code from ReadKeySlot other than kOk gives the same refusal, whatever it was.
    if (ReadKeySlot(file, keys, place) != kOk) {
        throw PackError{Utf8(name) +
                        ": is not an sfxstub stub (no Windows program with one key slot)"};
    }
}

void HoldPackage(const fs::path& package, SfxArchive& archive) {
    if (!HoldArchiveFile(archive, Wide(package))) {
        throw PackError{Utf8(package) + ": cannot be read: " + Meaning(archive.stream.LastError())};
    }
}

Result OpenPackage(const fs::path& package, const KeySet& keys, SfxArchive& archive,
                   BlockCheck* check) {
    if (!HoldArchiveFile(archive, Wide(package))) {
        // The open's own error code is given as the block's finding and as the verdict, so a
        // report names why the package could not even be read.
        if (check) check->block.found = check->verified = archive.stream.LastError();
        return kErrorFileInvalid;
    }
    ClosingBlockCheck answer;
    const Result code = OpenHeldArchive(archive, keys.keys, &answer);
    if (check) {
        // Copied after OpenHeldArchive, so the block is the one this open located, even when the
        // trailer or directory then failed.
        check->block = archive.closing;
        check->verified = answer.verified;
        check->matchedKey = answer.matchedKey;
    }
    return code;
}

Result ReadPackageDirectory(const fs::path& package, SfxArchive& archive) {
    return ReadArchiveDirectory(archive, Wide(package));
}

const char* StoredMethod(SfxArchive& archive, const PackedFileEntry& entry) {
    uint8_t head[kRecordMagicSize] = {};
    archive.stream.Seek(static_cast<int32_t>(entry.offset), kSeekStart);
    uint32_t got = 0;
    // Reads at most the record magic's size and never past the entry, so an entry shorter than the
    // magic leaves `got` short and is judged stored.
    archive.stream.Read(head, std::min<uint32_t>(entry.length, kRecordMagicSize), &got);
    return DescribeStored(head, got);
}

bool FindCertificateTable(const fs::path& file, CertificateTable& table) {
    CUFile stream;
    return stream.OpenForRead(Wide(file)) && FindCertificateTable(stream, table);
}

bool FindCertificateTable(CGenFile& stream, CertificateTable& table) {
    PeSigningFields fields;
    if (!FindPeSigningFields(stream, fields)) return false;
    // The certificate-table entry is two little-endian 32-bit words, the table's offset then its
    // size.
    stream.Seek(static_cast<int32_t>(fields.certificateEntryOffset), kSeekStart);
    table.offset = stream.ReadUInt32LE();
    table.size = stream.ReadUInt32LE();
    // A zero offset or a zero size counts as no table.
    return table.offset != 0 && table.size != 0;
}

}  // namespace sfx::pack
