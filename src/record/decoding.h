// The decoders behind every unpacking, in memory and in pieces: their input comes as
// pieces of the packed bytes, their output goes to a sink through a window of the caller's.
// Private to the record module.
#pragma once

#include <cstdint>

#include "record/record.h"

namespace sfx::decoding {

// The packed bytes of one record, handed out piece by piece.
class PackedInput {
  public:
    virtual ~PackedInput() = default;
    // The next piece: `count` bytes at `bytes`, `count` 0 once every byte was given. False
    // when the bytes could not be read.
    virtual bool Next(const uint8_t*& bytes, uint32_t& count) = 0;
};

// Inflates a zlib stream (window bits 15) from `input` into `sink`, at most `limit` bytes,
// written into `window` (`windowSize` bytes, not null) taken as a ring: every piece goes to
// the sink before its place is written again. A window of `limit` bytes that is the sink's
// own buffer is written once, in place. `produced` is what the sink was given. Codes as
// zlib's uncompress: 0 when the stream ended; -3 for corrupt or truncated data or a
// dictionary asked for; -5 when the stream does not end within `limit`; another zlib code as
// inflate gives it. An input or a sink that fails stops the decoding with Z_ERRNO (-1).
int Inflate(PackedInput& input, uint32_t limit, uint8_t* window, uint32_t windowSize,
            ByteSink& sink, uint32_t& produced);

// Decodes `total` bytes of `input`, 5 property bytes and a raw LZMA stream, into `sink`:
// decoding stops when `limit` bytes were produced or at the end marker, and then every
// stream byte must have been used. The window is `window` when given (`limit` bytes, the
// sink's own buffer) and otherwise a dictionary of the stream's own size (but no larger than
// `limit`) allocated here; `step` bounds the pieces given to the sink. Codes as LzmaDecode
// with finish mode "any": 0; 1 data error; 2 no memory; 4 unsupported properties; 6 the
// input ended first (also for fewer than 10 bytes in all); 1001 input left over. An input or
// a sink that fails stops the decoding with 8 (SZ_ERROR_READ) or 9 (SZ_ERROR_WRITE).
int DecodeLzma(PackedInput& input, uint32_t total, uint32_t limit, uint8_t* window, uint32_t step,
               ByteSink& sink, uint32_t& produced);

// DecodeZstd's results: the LZMA decoder's numbers for the same reasons.
constexpr int kZstdOk = 0;
constexpr int kZstdBadData = 1;
constexpr int kZstdNoMemory = 2;
constexpr int kZstdReadFailed = 8;
constexpr int kZstdWriteFailed = 9;

// Decodes the zstd frames of `input`, back to back, into `sink`, written into `window`
// (`windowSize` bytes, not null) taken as a ring as Inflate does: a window of `limit` bytes
// that is the sink's own buffer is written once, in place. The frames must give exactly
// `limit` bytes and end with the input. The decoder keeps a window of its own, as large as
// a frame asks, and refuses a frame that asks for more than 2^kZstdMaxWindowLog bytes; it
// checks each frame's content size and checksum. kZstdOk; kZstdBadData for anything wrong
// with the frames (none at all, cut short, damaged, more or fewer than `limit` bytes);
// kZstdNoMemory; kZstdReadFailed or kZstdWriteFailed when the input or the sink failed.
// What the decoder accepts but a record may not hold (a skippable frame, a dictionary, a frame
// that does not declare its size) is refused by WalkZstdFrames, which runs first.
int DecodeZstd(PackedInput& input, uint32_t limit, uint8_t* window, uint32_t windowSize,
               ByteSink& sink, uint32_t& produced);

// The whole of a buffer, as one piece.
class WholeInput final : public PackedInput {
  public:
    WholeInput(const uint8_t* bytes, uint32_t count) : bytes_(bytes), count_(count) {}
    bool Next(const uint8_t*& bytes, uint32_t& count) override {
        bytes = bytes_;
        count = count_;
        count_ = 0;
        return true;
    }

  private:
    const uint8_t* bytes_;
    uint32_t count_;
};

// A buffer that the decoder writes into in place: what it is given is already there.
class InPlaceSink final : public ByteSink {
  public:
    explicit InPlaceSink(uint8_t* buffer) : next_(buffer) {}
    bool Put(const uint8_t* bytes, uint32_t count) override;

  private:
    uint8_t* next_;
};

}  // namespace sfx::decoding
