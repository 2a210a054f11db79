// Finding the block that closes a file: raw and P-256 at the end or before a PE certificate
// table, hex and digest text blocks near the end.
#include <algorithm>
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

// Where a binary block (raw or P-256, ending in `magic`) ends when it stands before a PE
// file's certificate table; 0 if not.
uint64_t BlockEndBeforeCertificates(CGenFile& stream, const char* magic, uint32_t blockSize) {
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
    if (end < blockSize || !MagicAt(stream, end - kBlockMagicSize, magic)) return 0;
    return end;
}

// Where a binary block of `blockSize` bytes ending in `magic` starts: at the very end of the
// file, else right before a certificate table. False when there is none.
bool FindBinaryBlock(CGenFile& stream, const char* magic, uint32_t blockSize, uint64_t& offset) {
    const uint32_t size = stream.GetSize();
    if (size < blockSize) return false;
    uint64_t end = size;
    if (!MagicAt(stream, size - kBlockMagicSize, magic)) {
        end = BlockEndBeforeCertificates(stream, magic, blockSize);
        if (end == 0) return false;
    }
    offset = end - blockSize;
    return true;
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
    uint64_t offset = 0;
    if (!FindBinaryBlock(stream, kRawBlockMagic, kRawBlockSize, offset)) return kBadSignature;
    uint8_t bytes[kSignatureSize];
    if (!ReadAt(stream, offset, bytes, kSignatureSize)) return kBadSignature;
    if (signature) std::memcpy(signature, bytes, kSignatureSize);
    if (blockOffset) *blockOffset = static_cast<uint32_t>(offset);
    return kOk;
}

Result FindP256SignatureBlock(CGenFile& stream, uint8_t* signature, uint8_t* keyId,
                              uint32_t* blockOffset) {
    uint64_t offset = 0;
    if (!FindBinaryBlock(stream, kP256BlockMagic, kP256BlockSize, offset)) return kBadSignature;
    uint8_t block[kP256BlockSize];
    if (!ReadAt(stream, offset, block, kP256BlockSize)) return kBadSignature;
    // Another version or reserved bytes that are not zero: a block this reader cannot know.
    const uint8_t* const version = block + kP256BlockVersionOffset;
    const uint8_t* const magic = block + kP256BlockSize - kBlockMagicSize;
    if (*version != kP256BlockVersion ||
        std::any_of(version + 1, magic, [](uint8_t b) { return b != 0; })) {
        return kBadSignature;
    }
    if (signature) std::memcpy(signature, block, kP256SignatureSize);
    if (keyId) std::memcpy(keyId, block + kP256BlockKeyIdOffset, kKeyIdSize);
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

Result LocateSignature(CGenFile& file, LocatedBlock& block) {
    LocatedBlock found;
    if (FindRawSignatureBlock(file, found.value, &found.offset) == kOk) {
        found.kind = SIG_KIND_RAW;
    } else if (FindP256SignatureBlock(file, found.value, found.keyId, &found.offset) == kOk) {
        found.kind = SIG_KIND_P256;
    } else if (FindHexSignatureBlock(file, found.value, &found.offset) == kOk) {
        found.kind = SIG_KIND_HEX;
    } else if (FindDigestBlock(file, found.value, &found.offset) == kOk) {
        found.kind = SIG_KIND_MD5;
    } else {
        return kBadSignature;
    }
    block = found;
    return kOk;
}

}  // namespace sfx
