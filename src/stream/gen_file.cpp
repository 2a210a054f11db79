// The stream base: the default read and size, and the little-endian number readers.
#include "stream/stream.h"

namespace sfx {

bool CGenFile::Read(void*, uint32_t, uint32_t*) {
    return false;
}

uint32_t CGenFile::GetSize() {
    return m_size;
}

uint16_t CGenFile::ReadUInt16LE() {
    uint16_t value = 0;
    for (int i = 0; i < 2; ++i) {
        uint8_t byte = 0;
        if (!Read(&byte, 1, nullptr)) byte = 0;
        value |= static_cast<uint16_t>(byte << (8 * i));
    }
    return value;
}

uint32_t CGenFile::ReadUInt32LE() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        if (!Read(&byte, 1, nullptr)) byte = 0;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

}  // namespace sfx
