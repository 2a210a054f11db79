// Little-endian 32-bit numbers in a test's bytes (a std::string or a std::vector<uint8_t>),
// written out here rather than taken from the product's code, so that a byte-order mistake
// the writer and the reader share cannot hide behind a test. Portable and header-only: the
// native tests and the Windows ones include it alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sfx::testing_support {

// The number stored at `at`.
template <typename Buffer>
uint32_t U32(const Buffer& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Writes `value` over the four bytes at `at`.
template <typename Buffer>
void PutU32(Buffer& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<typename Buffer::value_type>((value >> (8 * i)) & 0xFF);
    }
}

// Appends `value`.
template <typename Buffer>
void AppendU32(Buffer& bytes, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<typename Buffer::value_type>((value >> (8 * i)) & 0xFF));
    }
}

}  // namespace sfx::testing_support
