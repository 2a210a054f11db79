// The content digest: a package's MD5 with its signatures left out, so that packages signed
// with different keys of one kind compare by what they hold, and signing one for Windows
// afterwards (Authenticode) leaves it as it was.
#include <algorithm>
#include <cstring>
#include <map>

#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

bool IsRawBlockAt(CGenFile& file, uint64_t offset) {
    char magic[kBlockMagicSize];
    return ReadAt(file, offset + kSignatureSize, magic, kBlockMagicSize) &&
           std::memcmp(magic, kRawBlockMagic, kBlockMagicSize) == 0;
}

bool IsP256BlockAt(CGenFile& file, uint64_t offset) {
    // The version, its zero bytes and the magic.
    uint8_t tail[kP256BlockSize - kP256BlockVersionOffset];
    uint8_t* const magic = tail + sizeof(tail) - kBlockMagicSize;
    return ReadAt(file, offset + kP256BlockVersionOffset, tail, sizeof(tail)) &&
           tail[0] == kP256BlockVersion &&
           std::all_of(tail + 1, magic, [](uint8_t b) { return b == 0; }) &&
           std::memcmp(magic, kP256BlockMagic, kBlockMagicSize) == 0;
}

// Leaves out the signature bytes of a block the packager wrote at `offset`: of a P-256 block
// its 64 signature bytes and its key ID, of a raw block its 40 signature bytes.
void SkipBlockAt(CGenFile& file, uint64_t offset, std::map<uint64_t, uint32_t>& skip) {
    if (IsP256BlockAt(file, offset)) {
        skip[offset] = kP256BlockKeyIdOffset + kKeyIdSize;
    } else if (IsRawBlockAt(file, offset)) {
        skip[offset] = kSignatureSize;
    }
}

// The same for a block that ends at `end`, of either size.
void SkipBlockEndingAt(CGenFile& file, uint64_t end, std::map<uint64_t, uint32_t>& skip) {
    if (end >= kP256BlockSize && IsP256BlockAt(file, end - kP256BlockSize)) {
        skip[end - kP256BlockSize] = kP256BlockKeyIdOffset + kKeyIdSize;
    } else if (end >= kRawBlockSize && IsRawBlockAt(file, end - kRawBlockSize)) {
        skip[end - kRawBlockSize] = kSignatureSize;
    }
}

}  // namespace

std::string ContentDigest(const fs::path& package, SfxArchive& archive) {
    if (!archive.stream.m_open) throw PackError{Utf8(package) + ": is not open"};
    CUFile& file = archive.stream;
    // The signature bytes to leave out, by offset.
    std::map<uint64_t, uint32_t> skip;
    LocatedBlock located;
    uint32_t closing = 0;
    SignatureKind kind = SIG_KIND_HEX;
    if (LocateSignature(file, located) == kOk) {
        closing = located.offset;
        kind = located.kind;
        if (kind == SIG_KIND_P256) {
            skip[closing] = kP256BlockKeyIdOffset + kKeyIdSize;
        } else if (kind != SIG_KIND_MD5) {
            skip[closing] = kSignatureSize;
        }
    }
    // The main program's range ends in a block too, listed or not.
    std::vector<PackedFileEntry> entries = archive.entries;
    entries.push_back({L"", archive.mainProgramOffset, archive.mainProgramLength, 0});
    uint64_t first = file.GetSize();
    for (const PackedFileEntry& entry : entries) {
        SkipBlockEndingAt(file, uint64_t{entry.offset} + entry.length, skip);
        if (entry.offset < first) first = entry.offset;
    }
    // The stub's image ends in one too, right before the first entry.
    SkipBlockEndingAt(file, first, skip);
    // The directory's block sits right behind its record.
    if (closing > kTrailerSize) {
        const uint64_t trailer = kind == SIG_KIND_MD5 ? closing - kDigestBlockGap - kTrailerSize
                                                      : closing - kTrailerSize;
        uint32_t directory = 0;
        uint32_t packed = 0;
        if (ReadUInt32LEAt(file, trailer, directory) &&
            ReadUInt32LEAt(file, uint64_t{directory} + kRecordPackedLengthOffset, packed)) {
            const uint64_t block = uint64_t{directory} + kRecordHeaderSize + packed;
            SkipBlockAt(file, block, skip);
        }
    }

    // Signing for Windows rewrites two fields of the PE header, read here as zeros, and appends
    // its certificate table, left out with the zero bytes that align it: the digest then ends
    // where the closing block does.
    std::map<uint64_t, uint32_t> zeros;
    PeSigningFields fields;
    if (FindPeSigningFields(file, fields)) {
        zeros[fields.checksumOffset] = 4;
        zeros[fields.certificateEntryOffset] = 8;
    }
    uint64_t size = file.GetSize();
    CertificateTable table;
    if (FindCertificateTable(file, table) && table.offset <= size) {
        size = table.offset;
        const uint32_t blockSize = kind == SIG_KIND_P256 ? kP256BlockSize : kRawBlockSize;
        if (closing != 0 && (kind == SIG_KIND_P256 || kind == SIG_KIND_RAW) &&
            uint64_t{closing} + blockSize <= size) {
            size = uint64_t{closing} + blockSize;
        }
    }

    Md5 md5;
    std::vector<uint8_t> piece(1 << 20);
    Progress progress("reading", size, true);
    uint64_t at = 0;
    auto hashUpTo = [&](uint64_t end) {
        while (at < end) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(end - at, piece.size()));
            if (!ReadAt(file, at, piece.data(), n)) {
                throw PackError{Utf8(package) + ": cannot be read: " + Meaning(file.m_lastError)};
            }
            for (const auto& [offset, length] : zeros) {
                const uint64_t from = std::max(offset, at);
                const uint64_t to = std::min(offset + length, at + n);
                if (from < to) std::memset(piece.data() + (from - at), 0, to - from);
            }
            md5.Update(piece.data(), n);
            at += n;
        }
    };
    for (const auto& [offset, length] : skip) {
        if (offset < at || offset >= size) continue;
        hashUpTo(offset);
        at = offset + length;
    }
    hashUpTo(size);
    progress.Finish();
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

}  // namespace sfx::pack
