// The stream base: the default size, the little-endian number readers, and reads at a
// position.
#include <cstring>

#include "stream/stream.h"

namespace sfx {

uint32_t CGenFile::GetSize() {
    return m_size;
}

// One single-byte read per byte; a byte that cannot be read is 0.
void CGenFile::ReadEachByte(uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        // A failed read zeroes just that byte and the loop goes on, so the number readers get
        // zeros for missing bytes rather than whatever the array held.
        if (!Read(&bytes[i], 1, nullptr)) bytes[i] = 0;
    }
}

uint16_t CGenFile::ReadUInt16LE() {
    uint8_t bytes[2];
    ReadEachByte(bytes, 2);
    return LoadUInt16LE(bytes);
}

uint32_t CGenFile::ReadUInt32LE() {
    uint8_t bytes[4];
    ReadEachByte(bytes, 4);
    return LoadUInt32LE(bytes);
}

bool ReadAt(CGenFile& stream, uint64_t offset, void* buffer, uint32_t count) {
    // The sum is taken in 64 bits, so it cannot wrap: offset 0xFFFFFFF0 with count 0x20 exceeds
    // the size and is refused.
    if (offset + count > stream.GetSize()) return false;
    // Seek returns the position it reached, so any other value, including a failed seek's
    // 0xFFFFFFFF, means the read would start in the wrong place.
    if (stream.Seek(static_cast<int32_t>(offset), kSeekStart) != offset) return false;
    uint32_t done = 0;
    return stream.Read(buffer, count, &done) && done == count;
}

bool ReadUInt32LEAt(CGenFile& stream, uint64_t offset, uint32_t& value) {
    uint8_t bytes[4];
    if (!ReadAt(stream, offset, bytes, sizeof(bytes))) return false;
    value = LoadUInt32LE(bytes);
    return true;
}

bool ReadZeroFilled(CGenFile& stream, uint64_t position, uint8_t* buffer, uint32_t count) {
    const uint32_t size = stream.GetSize();
    uint32_t inside = 0;
    if (position < size) {
        // Example: size 100, position 90, count 16 gives inside 10, and the memset below zeroes
        // the last 6 bytes.
        inside = size - position < count ? static_cast<uint32_t>(size - position) : count;
        if (stream.Seek(static_cast<int32_t>(position), kSeekStart) != position) return false;
        uint32_t done = 0;
        stream.Read(buffer, inside, &done);
        if (done != inside) return false;
    }
    // A position at or past the end leaves inside at 0, so the whole buffer is zeroed without any
    // read.
    std::memset(buffer + inside, 0, count - inside);
    return true;
}

}  // namespace sfx
