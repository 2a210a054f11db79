// What MD5 and SHA-256 share (private to this module): both take 64-byte blocks, so a stream
// fed in pieces of any size is cut into whole blocks with the rest held for the next piece,
// and both close with the same padding, 0x80, zeros, and the length in bits in 8 bytes.
#pragma once

#include <cstring>

#include "signature/signature.h"

namespace sfx {

// Feeds `length` bytes to `blocks(pointer, count)`: whole blocks straight from the caller's
// bytes where nothing is held, the rest into `buffer`.
template <typename Blocks>
void FeedBlocks(HashBuffer& buffer, const void* data, size_t length, Blocks blocks) {
    if (length == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer.length += length;
    if (buffer.held != 0) {
        const size_t take = length < 64 - buffer.held ? length : 64 - buffer.held;
        std::memcpy(buffer.bytes + buffer.held, bytes, take);
        buffer.held += take;
        bytes += take;
        length -= take;
        if (buffer.held < 64) return;
        blocks(buffer.bytes, 1);
        buffer.held = 0;
    }
    if (length >= 64) blocks(bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
    std::memcpy(buffer.bytes, bytes, length);
    buffer.held = length;
}

// The closing padding: MD5 writes the bit length little-endian, SHA-256 big-endian.
template <typename Blocks>
void PadBlocks(HashBuffer& buffer, bool bigEndianLength, Blocks blocks) {
    const uint64_t bits = buffer.length * 8;
    static const uint8_t kPadding[64] = {0x80};
    FeedBlocks(buffer, kPadding, buffer.held < 56 ? 56 - buffer.held : 120 - buffer.held, blocks);
    uint8_t size[8];
    for (int i = 0; i < 8; ++i) {
        size[i] = static_cast<uint8_t>(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    }
    FeedBlocks(buffer, size, 8, blocks);
}

}  // namespace sfx
