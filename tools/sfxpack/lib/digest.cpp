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

// The signature bytes of the block that closes the package: of a P-256 block r || s and the key
// ID, of a raw block r and s, of a hex block the 80 hex digits between its two magics. A
// digest block's MD5 is the package's content, and stays.
void SkipClosingSignature(const ClosingBlock& block, std::map<uint64_t, uint32_t>& skip) {
    if (block.found != kOk) return;
    switch (block.kind) {
        case SIG_KIND_P256:
            skip[block.offset] = kP256BlockKeyIdOffset + kKeyIdSize;
            break;
        case SIG_KIND_RAW:
            skip[block.offset] = kSignatureSize;
            break;
        case SIG_KIND_HEX:
            skip[uint64_t{block.offset} + kBlockMagicSize] = kHexBlockSize - 2 * kBlockMagicSize;
            break;
        case SIG_KIND_MD5:
            break;
    }
}

// The signature bytes of the blocks the packager wrote inside the package: behind every packed
// range (the main program's too, listed or not), behind the stub's image, which ends right
// before the first range, and behind the directory's record.
void SkipInnerSignatures(CGenFile& file, const SfxArchive& archive,
                         std::map<uint64_t, uint32_t>& skip) {
    std::vector<PackedFileEntry> entries = archive.entries;
    entries.push_back({L"", archive.mainProgramOffset, archive.mainProgramLength, 0});
    uint64_t first = file.GetSize();
    for (const PackedFileEntry& entry : entries) {
        SkipBlockEndingAt(file, uint64_t{entry.offset} + entry.length, skip);
        if (entry.offset < first) first = entry.offset;
    }
    SkipBlockEndingAt(file, first, skip);

    uint32_t trailerEnd = 0;
    if (archive.closing.found != kOk || !TrailerEnd(archive.closing, trailerEnd) ||
        trailerEnd < kTrailerSize) {
        return;
    }
    uint32_t directory = 0;
    uint32_t packed = 0;
    if (ReadUInt32LEAt(file, trailerEnd - kTrailerSize, directory) &&
        ReadUInt32LEAt(file, uint64_t{directory} + kRecordPackedLengthOffset, packed)) {
        SkipBlockAt(file, uint64_t{directory} + kRecordHeaderSize + packed, skip);
    }
}

// The two fields of the PE header that signing for Windows rewrites, to be read as zeros.
std::map<uint64_t, uint32_t> WindowsSigningFields(CGenFile& file) {
    std::map<uint64_t, uint32_t> zeros;
    PeSigningFields fields;
    if (FindPeSigningFields(file, fields)) {
        zeros[fields.checksumOffset] = 4;
        zeros[fields.certificateEntryOffset] = 8;
    }
    return zeros;
}

// Where the digest ends: where the closing block does, when signing for Windows has appended
// its certificate table (and the zero bytes that align it) behind it; else the file's end.
uint64_t DigestEnd(CGenFile& file, const ClosingBlock& closing) {
    uint64_t size = file.GetSize();
    CertificateTable table;
    if (!FindCertificateTable(file, table) || table.offset > size) return size;
    size = table.offset;
    if (closing.found == kOk && (closing.kind == SIG_KIND_P256 || closing.kind == SIG_KIND_RAW)) {
        const uint32_t blockSize = closing.kind == SIG_KIND_P256 ? kP256BlockSize : kRawBlockSize;
        if (uint64_t{closing.offset} + blockSize <= size)
            size = uint64_t{closing.offset} + blockSize;
    }
    return size;
}

// MD5 of the file's first `end` bytes, streamed, with the ranges of `skip` left out and those
// of `zeros` read as zeros.
void HashLeavingOut(CUFile& file, const fs::path& package, const std::map<uint64_t, uint32_t>& skip,
                    const std::map<uint64_t, uint32_t>& zeros, uint64_t end,
                    uint8_t digest[kDigestSize]) {
    Md5 md5;
    std::vector<uint8_t> piece(1 << 20);
    Progress progress("reading", end, true);
    uint64_t at = 0;
    auto hashUpTo = [&](uint64_t until) {
        while (at < until) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(until - at, piece.size()));
            if (!ReadAt(file, at, piece.data(), n)) {
                throw PackError{Utf8(package) + ": cannot be read: " + Meaning(file.LastError())};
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
        if (offset < at || offset >= end) continue;
        hashUpTo(offset);
        at = offset + length;
    }
    hashUpTo(end);
    progress.Finish();
    md5.Final(digest);
}

}  // namespace

std::string ContentDigest(const fs::path& package, SfxArchive& archive) {
    if (!archive.stream.IsOpen()) throw PackError{Utf8(package) + ": is not open"};
    const ClosingBlock& closing = LocateClosingBlock(archive);
    // The signature bytes to leave out, by offset.
    std::map<uint64_t, uint32_t> skip;
    SkipClosingSignature(closing, skip);
    SkipInnerSignatures(archive.stream, archive, skip);
    uint8_t digest[kDigestSize];
    HashLeavingOut(archive.stream, package, skip, WindowsSigningFields(archive.stream),
                   DigestEnd(archive.stream, closing), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace sfx::pack
