// What the digests of a range share, whether the range is read from a file or fed as it is
// written (private to this module): the text bytes a digest block covers, and the PE signing
// fields hashed as zeros without a copy of the bytes around them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "signature/signature.h"

namespace sfx {

inline bool IsTextByte(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7F;
}

// Feeds the runs of text bytes of a buffer to the digest; no filtered copy is needed, and a
// range fed in pieces gives the digest of the whole.
inline void UpdateWithText(Md5& md5, const uint8_t* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        while (i < count && !IsTextByte(bytes[i])) ++i;
        const size_t start = i;
        while (i < count && IsTextByte(bytes[i])) ++i;
        if (i > start) md5.Update(bytes + start, i - start);
    }
}

// Feeds `count` bytes that stand at `position` in the range to `hash`, with the bytes of the
// two signing fields that fall among them fed as zeros: a range fed in pieces of any size
// gives the digest of the whole range with the fields blanked.
template <typename Hash>
void UpdateAroundFields(Hash& hash, const uint8_t* bytes, size_t count, uint64_t position,
                        const PeSigningFields& fields) {
    static const uint8_t kZeros[8] = {};
    // The checksum lies before the entry in either optional header.
    const uint64_t starts[2] = {fields.checksumOffset, fields.certificateEntryOffset};
    const uint32_t sizes[2] = {4, 8};
    const uint64_t end = position + count;
    uint64_t at = position;
    for (int i = 0; i < 2; ++i) {
        const uint64_t from = std::clamp(starts[i], at, end);
        const uint64_t to = std::clamp(starts[i] + sizes[i], at, end);
        hash.Update(bytes + (at - position), static_cast<size_t>(from - at));
        hash.Update(kZeros, static_cast<size_t>(to - from));
        at = to;
    }
    hash.Update(bytes + (at - position), static_cast<size_t>(end - at));
}

}  // namespace sfx
