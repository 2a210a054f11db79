// The memory stream: reads and writes inside a caller's buffer, blocks without copies.
#include <cassert>
#include <cstring>

#include "stream/stream.h"

namespace sfx {

bool CMFile::Attach(uint8_t* buffer, uint32_t size) {
    if (m_attached || buffer == nullptr) return false;
    m_attached = true;
    m_size = size;
    m_data = buffer;
    m_pos = 0;
    return true;
}

bool CMFile::Available(uint32_t count, uint32_t& n) const {
    if (!m_attached || m_pos >= m_size) return false;
    // 64-bit sum: a position near 4 GiB plus a count must not wrap past the bound.
    n = static_cast<uint64_t>(m_pos) + count >= m_size ? m_size - m_pos : count;
    assert(uint64_t{m_pos} + n <= m_size);  // every access stays inside the caller's buffer
    return true;
}

bool CMFile::Read(void* buffer, uint32_t count, uint32_t* done) {
    uint32_t n = 0;
    if (!Available(count, n)) return false;
    std::memcpy(buffer, m_data + m_pos, n);
    if (done) *done = n;
    m_pos += n;
    return true;
}

bool CMFile::Write(const void* buffer, uint32_t count, uint32_t* done) {
    uint32_t n = 0;
    if (!Available(count, n)) return false;
    std::memcpy(m_data + m_pos, buffer, n);
    if (done) *done = n;
    m_pos += n;
    return true;
}

uint8_t* CMFile::ReadBlock(uint32_t count) {
    if (!m_attached || static_cast<uint64_t>(m_pos) + count > m_size) return nullptr;
    uint8_t* block = m_data + m_pos;
    m_pos += count;
    return block;
}

uint32_t CMFile::Seek(int32_t offset, int origin) {
    // Positions wrap as unsigned 32-bit numbers; every access checks them against m_size.
    switch (origin) {
        case kSeekStart:
            m_pos = static_cast<uint32_t>(offset);
            break;
        case kSeekCurrent:
            m_pos += static_cast<uint32_t>(offset);
            break;
        case kSeekEnd:
            m_pos = m_size + static_cast<uint32_t>(offset);
            break;
        default:
            break;
    }
    return m_pos;
}

void CMFile::Close() {
    m_data = nullptr;
    m_attached = false;
}

}  // namespace sfx
