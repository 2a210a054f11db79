// The one reader of PE image headers in the signature code, private to it: the raw block's
// search before a certificate table and the key slot's search within the image use it.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace sfx {

// What the headers say. An image is 64-bit (a PE32+ optional header, whose data directories
// sit 16 bytes further on) when its machine type says so: 0x8664 (x64) or 0x0200 (Itanium).
struct PeHeaders {
    uint64_t optionalHeader = 0;  // its offset in the file
    uint16_t optionalHeaderSize = 0;
    uint16_t sectionCount = 0;
    bool wide = false;
    uint64_t SectionTable() const { return optionalHeader + optionalHeaderSize; }
};

// False when the stream holds no image: "MZ" (or "ZM") at 0, and "PE\0\0" where the 32-bit
// number at 0x3C points, followed by the file header.
bool ReadPeHeaders(CGenFile& stream, PeHeaders& headers);

// Where the image ends in the file: past its headers and its last section's raw data, at
// most the stream's size. 0 when the stream holds no image. A package's archive starts
// behind it.
uint64_t PeImageEnd(CGenFile& stream);

}  // namespace sfx
