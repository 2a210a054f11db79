// zstd frames for tests: made by the zstd library as a writer would, or byte by byte with any
// header a test needs, right or wrong.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/test_files.h"

namespace sfx::testing_support {

// `data` packed by the zstd library into frames of `frameContent` bytes each (the last one
// shorter; one frame for all when 0; one frame of content 0 for no data), each with its content
// size and checksum, a window of at most 2^kZstdMaxWindowLog bytes.
Bytes ZstdFrames(const Bytes& data, size_t frameContent = 0, int level = 3);

// A record of the zstd magic, U, P and `frames`.
Bytes ZstdRecord(uint32_t unpacked, const Bytes& frames);
// The record of ZstdFrames(data, frameContent): U is the data's size.
Bytes ZstdRecordOf(const Bytes& data, size_t frameContent = 0);

// A frame written byte by byte: its content in raw blocks of at most 128 KiB, no checksum.
struct HandFrame {
    uint32_t magic = 0xFD2FB528;
    bool singleSegment = true;
    uint8_t windowDescriptor = 0x58;    // 8 MiB; only without a single segment
    int contentSizeBytes = 4;           // 0 (none), 1 (single segment only), 2, 4 or 8
    uint64_t contentSize = UINT64_MAX;  // the content's own size unless given
    int dictionaryBytes = 0;            // 0, 1, 2 or 4
    uint32_t dictionary = 0;
    uint8_t extraBits = 0;       // ORed into the frame header descriptor
    bool reservedBlock = false;  // the last block's type 3
};
Bytes HandMadeFrame(const Bytes& content, const HandFrame& frame = HandFrame());

}  // namespace sfx::testing_support
