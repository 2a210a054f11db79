// Filling a packer's buffer from a source: what the packers that compress a chunk at a time
// share. Private to the pack module.
#pragma once

#include <cstdint>

#include "pack/pack.h"

namespace sfx {

// Fills `chunk` from the source up to `capacity` bytes; fewer only at the end of the input.
// False when the source fails, or gives more than it was asked for.
inline bool FillChunk(ByteSource& source, uint8_t* chunk, uint32_t capacity, uint32_t& filled) {
    filled = 0;
    while (filled < capacity) {
        uint32_t count = 0;
        if (!source.Get(chunk + filled, capacity - filled, count) || count > capacity - filled) {
            return false;
        }
        if (count == 0) break;
        filled += count;
    }
    return true;
}

}  // namespace sfx
