// What the reading commands share: the method of a stored range and the content digest.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstring>
#include <fstream>
#include <map>

#include "archive/archive.h"
#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

bool IsRawBlockAt(const std::vector<uint8_t>& file, uint64_t offset) {
    return offset + kRawBlockSize <= file.size() &&
           std::memcmp(&file[offset + kSignatureSize], kRawBlockMagic, kBlockMagicSize) == 0;
}

}  // namespace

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

std::string ContentDigest(const fs::path& package, const std::vector<PackedFileEntry>& entries) {
    const std::vector<uint8_t> file = ReadWholeFile(package);
    // The signature bytes to leave out, by offset.
    std::map<uint64_t, uint32_t> skip;
    uint32_t closing = 0;
    SignatureKind kind = SIG_KIND_HEX;
    if (LocateSignature(Wide(package), nullptr, &closing, &kind) == kOk && kind != SIG_KIND_MD5) {
        skip[closing] = kSignatureSize;
    }
    uint64_t first = file.size();
    for (const PackedFileEntry& entry : entries) {
        const uint64_t end = uint64_t{entry.offset} + entry.length;
        if (end >= kRawBlockSize && IsRawBlockAt(file, end - kRawBlockSize)) {
            skip[end - kRawBlockSize] = kSignatureSize;
        }
        if (entry.offset < first) first = entry.offset;
    }
    if (first >= kRawBlockSize && first < file.size() &&
        IsRawBlockAt(file, first - kRawBlockSize)) {
        skip[first - kRawBlockSize] = kSignatureSize;
    }
    // The directory's block sits right behind its record.
    if (closing > kTrailerSize) {
        const uint64_t trailer =
            kind == SIG_KIND_MD5 ? closing - 2 - kTrailerSize : closing - kTrailerSize;
        if (trailer + 4 <= file.size()) {
            uint32_t directory = 0;
            std::memcpy(&directory, &file[trailer], 4);
            if (uint64_t{directory} + kRecordHeaderSize <= file.size()) {
                uint32_t packed = 0;
                std::memcpy(&packed, &file[directory + 20], 4);
                const uint64_t block = uint64_t{directory} + kRecordHeaderSize + packed;
                if (IsRawBlockAt(file, block)) skip[block] = kSignatureSize;
            }
        }
    }

    CryptoPP::Weak::MD5 md5;
    uint64_t at = 0;
    for (const auto& [offset, length] : skip) {
        if (offset < at) continue;
        md5.Update(file.data() + at, offset - at);
        at = offset + length;
    }
    if (at < file.size()) md5.Update(file.data() + at, file.size() - at);
    uint8_t digest[kDigestSize];
    md5.Final(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool FindCertificateTable(const fs::path& file, CertificateTable& table) {
    CUFile stream;
    PeSigningFields fields;
    if (!stream.OpenForRead(Wide(file)) || !FindPeSigningFields(stream, fields)) return false;
    stream.Seek(static_cast<int32_t>(fields.certificateEntryOffset), kSeekStart);
    table.offset = stream.ReadUInt32LE();
    table.size = stream.ReadUInt32LE();
    return table.offset != 0 && table.size != 0;
}

}  // namespace sfx::pack
