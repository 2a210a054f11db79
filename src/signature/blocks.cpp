// Finding the block that closes a file: raw at the end or before a PE certificate table,
// hex and digest text blocks near the end.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

bool MagicAt(CGenFile& stream, uint64_t offset, const char* magic) {
    char bytes[kBlockMagicSize];
    return ReadAt(stream, offset, bytes, kBlockMagicSize) &&
           std::memcmp(bytes, magic, kBlockMagicSize) == 0;
}

// Where a raw block ends when it stands before a PE file's certificate table; 0 if not.
uint64_t RawBlockEndBeforeCertificates(CGenFile& stream) {
    PeSigningFields fields;
    if (!FindPeSigningFields(stream, fields)) return 0;
    uint32_t table = 0;  // the certificate table's file offset (data directory 4)
    if (!ReadUInt32LEAt(stream, fields.certificateEntryOffset, table) || table == 0) return 0;

    uint64_t end = table;
    if (end > 7) {
        // The table starts on an 8-byte boundary: up to 7 zero bytes pad the block.
        for (int i = 0; i < 7; ++i) {
            uint8_t byte = 0xFF;
            if (!ReadAt(stream, end - 1, &byte, 1) || byte != 0) break;
            --end;
        }
    }
    if (end < kRawBlockSize || !MagicAt(stream, end - kBlockMagicSize, kRawBlockMagic)) return 0;
    return end;
}

// The position of the closing magic of a text block: the first match scanning down from
// size-8 over at most 100 positions (never 0), or the third when there are three.
bool FindClosingMagic(CGenFile& stream, const char* magic, bool thirdMatchWins, uint32_t& at) {
    const uint32_t size = stream.GetSize();
    if (size <= kBlockMagicSize) return false;
    // One read of the whole window instead of one per position.
    const uint32_t lowest = size - kBlockMagicSize >= kTextBlockScanWindow
                                ? size - kBlockMagicSize - (kTextBlockScanWindow - 1)
                                : 1;
    const uint32_t length = size - lowest;
    char window[kTextBlockScanWindow + kBlockMagicSize];
    assert(length <= sizeof(window));
    if (!ReadAt(stream, lowest, window, length)) return false;
    int matches = 0;
    uint32_t first = 0;
    for (uint32_t position = size - kBlockMagicSize; position >= lowest; --position) {
        if (std::memcmp(window + (position - lowest), magic, kBlockMagicSize) != 0) continue;
        if (++matches == 1) first = position;
        if (thirdMatchWins && matches == 3) {
            at = position;
            return true;
        }
    }
    if (matches == 0) return false;
    at = first;
    return true;
}

// Hexadecimal text as the C library's strtoul reads each two-character pair: a pair that is
// not hexadecimal gives the value of its valid leading part, 0 if there is none.
void ParseHexPairs(const char* text, uint32_t pairs, uint8_t* out) {
    for (uint32_t i = 0; i < pairs; ++i) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        out[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16) & 0xFF);
    }
}

// A text block: `magic`, the hexadecimal text of `valueSize` bytes, `magic` again.
Result FindTextBlock(CGenFile& stream, const char* magic, uint32_t blockSize, bool thirdMatchWins,
                     uint32_t valueSize, uint8_t* value, uint32_t* blockOffset) {
    uint32_t closing = 0;
    if (!FindClosingMagic(stream, magic, thirdMatchWins, closing)) return kBadSignature;
    const uint32_t textSize = blockSize - kBlockMagicSize;  // opening magic and hex text
    if (closing < textSize) return kBadSignature;
    const uint32_t offset = closing - textSize;
    char block[kHexBlockSize];
    assert(blockSize <= sizeof(block));  // the larger of the two text blocks
    if (!ReadAt(stream, offset, block, blockSize) ||
        std::memcmp(block, magic, kBlockMagicSize) != 0) {
        return kBadSignature;
    }
    if (value) ParseHexPairs(block + kBlockMagicSize, valueSize, value);
    if (blockOffset) *blockOffset = offset;
    return kOk;
}

}  // namespace

Result FindRawSignatureBlock(CGenFile& stream, uint8_t* signature, uint32_t* blockOffset) {
    const uint32_t size = stream.GetSize();
    if (size < kRawBlockSize) return kBadSignature;
    uint64_t end = size;
    if (!MagicAt(stream, size - kBlockMagicSize, kRawBlockMagic)) {
        end = RawBlockEndBeforeCertificates(stream);
        if (end == 0) return kBadSignature;
    }
    const uint64_t offset = end - kRawBlockSize;
    uint8_t bytes[kSignatureSize];
    if (!ReadAt(stream, offset, bytes, kSignatureSize)) return kBadSignature;
    if (signature) std::memcpy(signature, bytes, kSignatureSize);
    if (blockOffset) *blockOffset = static_cast<uint32_t>(offset);
    return kOk;
}

Result FindHexSignatureBlock(CGenFile& stream, uint8_t* signature, uint32_t* blockOffset) {
    return FindTextBlock(stream, kHexBlockMagic, kHexBlockSize, true, kSignatureSize, signature,
                         blockOffset);
}

Result FindDigestBlock(CGenFile& stream, uint8_t* digest, uint32_t* blockOffset) {
    return FindTextBlock(stream, kDigestBlockMagic, kDigestBlockSize, false, kDigestSize, digest,
                         blockOffset);
}

Result LocateSignature(const std::wstring& path, uint8_t* signature, uint32_t* blockOffset,
                       SignatureKind* kind) {
    CUFile file;
    if (!file.OpenForRead(path)) return file.m_lastError;
    return LocateSignature(file, signature, blockOffset, kind);
}

Result LocateSignature(CGenFile& file, uint8_t* signature, uint32_t* blockOffset,
                       SignatureKind* kind) {
    SignatureKind found;
    if (FindRawSignatureBlock(file, signature, blockOffset) == kOk) {
        found = SIG_KIND_RAW;
    } else if (FindHexSignatureBlock(file, signature, blockOffset) == kOk) {
        found = SIG_KIND_HEX;
    } else if (FindDigestBlock(file, signature, blockOffset) == kOk) {
        found = SIG_KIND_MD5;
    } else {
        return kBadSignature;
    }
    if (kind) *kind = found;
    return kOk;
}

}  // namespace sfx
