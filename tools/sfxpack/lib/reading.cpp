// Reading a package as the stub reads itself, or only its directory; its closing block and
// the keys that verify it; a stub's keys; and the certificate table of a signed file.
#include <algorithm>
#include <cstring>

#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

// The method of a stored range, judged by its first bytes.
const char* DescribeStored(const uint8_t* bytes, uint32_t length) {
    if (length >= kRecordMagicSize) {
        switch (RecordMethod(bytes)) {
            case kMethodZlib:
                return "zlib";
            case kMethodLzma:
                return "lzma";
            default:
                break;
        }
    }
    return "stored";
}

// The closing block as LocateSignature found it, with its answer.
ClosingBlock Found(Result located, const LocatedBlock& at) {
    ClosingBlock block;
    block.found = located;
    if (located == kOk) {
        block.kind = at.kind;
        block.offset = at.offset;
        std::memcpy(block.keyId, at.keyId, sizeof(block.keyId));
    }
    return block;
}

}  // namespace

void ReadStubKeys(const fs::path& stub, TrustedKeys& keys, KeySlotPlace* place) {
    CUFile file;
    if (!file.OpenForRead(Wide(stub))) {
        throw PackError{Utf8(stub) + ": cannot be read: " + Meaning(file.m_lastError)};
    }
    ReadStubKeys(file, stub, keys, place);
}

void ReadStubKeys(CGenFile& file, const fs::path& name, TrustedKeys& keys, KeySlotPlace* place) {
    if (ReadKeySlot(file, keys, place) != kOk) {
        throw PackError{Utf8(name) +
                        ": is not an sfxstub stub (no Windows program with one key slot)"};
    }
}

void HoldPackage(const fs::path& package, SfxArchive& archive) {
    if (!archive.stream.OpenForReadHeld(Wide(package))) {
        throw PackError{Utf8(package) + ": cannot be read: " + Meaning(archive.stream.m_lastError)};
    }
}

Result OpenPackage(const fs::path& package, const KeySet& keys, SfxArchive& archive,
                   BlockCheck* check) {
    if (!archive.stream.m_open && !archive.stream.OpenForReadHeld(Wide(package))) {
        if (check) check->block.found = check->verified = archive.stream.m_lastError;
        return kErrorFileInvalid;
    }
    ClosingBlockFindings findings;
    const Result code = OpenHeldArchive(archive, keys.keys, &findings);
    if (check) {
        check->block = Found(findings.located, findings.block);
        // As CheckClosingBlock answers: a block that was not found says why.
        check->verified = findings.located == kOk ? findings.verified : findings.located;
        check->matchedKey = findings.matchedKey;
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
    archive.stream.Read(head, std::min<uint32_t>(entry.length, kRecordMagicSize), &got);
    return DescribeStored(head, got);
}

ClosingBlock FindClosingBlock(const fs::path& package) {
    CUFile file;
    if (!file.OpenForRead(Wide(package))) return ClosingBlock{file.m_lastError};
    return FindClosingBlock(file);
}

ClosingBlock FindClosingBlock(CGenFile& package) {
    LocatedBlock located;
    const Result found = LocateSignature(package, located);
    return Found(found, located);
}

Result CheckClosingBlock(const fs::path& package, const ClosingBlock& block, const KeySet& keys,
                         int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (block.found != kOk) return block.found;
    CUFile file;
    if (!file.OpenForRead(Wide(package))) return file.m_lastError;
    return CheckClosingBlock(file, block, keys, matchedKey);
}

Result CheckClosingBlock(CGenFile& package, const ClosingBlock& block, const KeySet& keys,
                         int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (block.found != kOk) return block.found;
    return VerifyFileSignature(ModeForKind(block.kind), package, keys.keys, matchedKey);
}

bool FindCertificateTable(const fs::path& file, CertificateTable& table) {
    CUFile stream;
    return stream.OpenForRead(Wide(file)) && FindCertificateTable(stream, table);
}

bool FindCertificateTable(CGenFile& stream, CertificateTable& table) {
    PeSigningFields fields;
    if (!FindPeSigningFields(stream, fields)) return false;
    stream.Seek(static_cast<int32_t>(fields.certificateEntryOffset), kSeekStart);
    table.offset = stream.ReadUInt32LE();
    table.size = stream.ReadUInt32LE();
    return table.offset != 0 && table.size != 0;
}

}  // namespace sfx::pack
