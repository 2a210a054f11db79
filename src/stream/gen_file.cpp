// The stream base: the default read and size, and the little-endian number readers.
#include "stream/stream.h"

namespace sfx {

bool CGenFile::Read(void*, uint32_t, uint32_t*) {
    return false;
}

uint32_t CGenFile::GetSize() {
    return m_size;
}

// `bytes` single-byte reads, least significant first; a byte that cannot be read is 0.
uint32_t CGenFile::ReadLittleEndian(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        uint8_t byte = 0;
        if (!Read(&byte, 1, nullptr)) byte = 0;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

uint16_t CGenFile::ReadUInt16LE() {
    return static_cast<uint16_t>(ReadLittleEndian(2));
}

uint32_t CGenFile::ReadUInt32LE() {
    return ReadLittleEndian(4);
}

bool ReadAt(CGenFile& stream, uint64_t offset, void* buffer, uint32_t count) {
    if (offset + count > stream.GetSize()) return false;
    if (stream.Seek(static_cast<int32_t>(offset), kSeekStart) != offset) return false;
    uint32_t done = 0;
    return stream.Read(buffer, count, &done) && done == count;
}

}  // namespace sfx
