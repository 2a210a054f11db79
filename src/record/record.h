// Packed-file records, unpacked, and the packers that unpack them.
//
// A record is a 16-byte magic (zlib, LZMA or zstd), the unpacked length U, the packed length P
// and P packed bytes. For zlib and LZMA, U is the capacity given to the decompressor, not a
// promise: what comes back is the number of bytes actually produced. A zstd record's frames
// declare their content sizes, and those must sum to U exactly. Packing is the pack module's
// (pack/pack.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/sfxformat.h"
#include "stream/stream.h"

namespace sfx {

// A packing method. Lengths are in/out: on entry the target's capacity, afterwards the
// bytes produced. Results are 0 or the method's own error number.
//
// Compress is in every packer's table of virtual calls, so each program that makes a packer
// links a Compress, and the build chooses which (src/record/CMakeLists.txt): sfx_pack's packs
// (deflate, the LZMA encoder); sfx_record_unpack_only's, the stub's, refuses with -6 and
// brings neither.
class DataPacker {
  public:
    virtual ~DataPacker() = default;
    virtual int Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                         uint32_t* targetLength) = 0;
    virtual int Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                           uint32_t* targetLength) = 0;
    // A target capacity that Compress can always fill.
    virtual uint32_t MaxPackedSize(uint32_t length) = 0;
};

// zlib format (window bits 15). Decompress behaves as zlib's uncompress: 0 when the stream
// ended, -3 for corrupt or truncated data, -5 when the output did not fit. Compress behaves
// as compress2 at level 9.
class DataPackerZlib final : public DataPacker {
  public:
    int Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                 uint32_t* targetLength) override;
    int Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                   uint32_t* targetLength) override;
    // n + n / 1000 + 12
    uint32_t MaxPackedSize(uint32_t length) override;
};

// 5 property bytes, then a raw LZMA stream. Decompress stops when the output is full and
// then insists that every stream byte was used (1001 otherwise); fewer than 5 source bytes
// give 6 without any read. Compress writes the default properties (5D 00 00 00 01) and no
// end marker; a capacity of 5 or less gives 234.
class DataPackerLzma final : public DataPacker {
  public:
    int Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                 uint32_t* targetLength) override;
    int Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                   uint32_t* targetLength) override;
    // (n * 11) / 10 + 16384 in 32-bit arithmetic
    uint32_t MaxPackedSize(uint32_t length) override;
};

constexpr int kLzmaInputLeftOver = 1001;
constexpr int kLzmaTargetTooSmall = 234;

// Reads the record from the start of `stream` and unpacks it. 0 with the bytes (owned by
// the caller) and the produced length; 0x20000011 for an unknown magic or failed unpacking;
// 8 when U cannot be allocated or the stream holds fewer than P bytes. On failure `length`
// is untouched, and `bytes` is emptied once the magic has matched: a stream that holds no
// record at all leaves it as it was.
Result UnpackRecord(CGenFile& stream, std::unique_ptr<uint8_t[]>& bytes, uint32_t& length);

// Where an unpacked record goes, piece by piece, in order.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes `count` bytes (the pointer is valid for this call only); false when they cannot
    // be taken, which stops the unpacking.
    virtual bool Put(const uint8_t* bytes, uint32_t count) = 0;
};

// The size of each of UnpackRecordTo's buffers, the packed bytes' and the unpacked bytes'.
constexpr uint32_t kUnpackPieceSize = 1024 * 1024;
// Why UnpackRecordTo stopped when the record was not at fault: the stream could not be read
// (the stream knows why) or the sink refused (the sink knows why). The Windows numbers of a
// read and a write fault.
constexpr Result kErrorWriteFault = 29;
constexpr Result kErrorReadFault = 30;

// Unpacks the record that fills [start, start + length) of `stream` into `sink`, through
// fixed buffers of `pieceSize` bytes (and, for an LZMA record, a dictionary of the stream's
// own size, but never more than U; for a zstd record, the window its frames ask for, never
// more than 2^kZstdMaxWindowLog): the memory it takes does not grow with the record. The
// same decoding and decisions as UnpackRecord, on the same bytes: 0 with the produced length;
// 0x20000011 for an unknown magic or bad data; 8 when the range holds fewer than P bytes after
// the header or the buffers cannot be had. What lies past the end of the stream reads as
// zeros; a read that fails before it gives kErrorReadFault, a sink that refuses
// kErrorWriteFault. The sink gets nothing before the header was read and found good, and,
// for a zstd record, before its frames were walked and found good (WalkZstdFrames).
Result UnpackRecordTo(CGenFile& stream, uint32_t start, uint32_t length, ByteSink& sink,
                      uint32_t& produced, uint32_t pieceSize = kUnpackPieceSize);

// One frame of a zstd record, as its headers tell without unpacking it.
struct ZstdFrame {
    uint32_t offset = 0;        // of its first byte, from the record's first packed byte
    uint32_t length = 0;        // its packed bytes, headers and checksum included
    uint32_t contentSize = 0;   // what it declares it unpacks to
    uint32_t outputOffset = 0;  // where its content begins in the record's unpacked bytes
    uint32_t window = 0;        // what it asks its decoder to keep (never over 2^23)
    bool checksum = false;
};

// The packed bytes of one record by their offset from its first packed byte.
class PackedReader {
  public:
    virtual ~PackedReader() = default;
    // Reads `count` bytes at `offset`; false when they could not be read.
    virtual bool ReadAt(uint32_t offset, uint8_t* bytes, uint32_t count) = 0;
};

// Told of each frame, in order, as the walk finds it.
class ZstdFrameVisitor {
  public:
    virtual ~ZstdFrameVisitor() = default;
    virtual void Frame(const ZstdFrame& frame) = 0;
};

// Walks the frames of a zstd record's `packedLength` packed bytes by their headers (frame
// header, block headers, checksum), reading only those, and tells `visitor` (if given) of each.
// 0 when the bytes are one or more standard frames back to back and nothing else, each
// declaring its content size, asking for no dictionary and a window of at most
// 2^kZstdMaxWindowLog bytes, with no reserved bit or block type, no block over 128 KiB, no
// compressed block under 2 bytes and no empty block but a frame's last, raw one, the last frame
// ending exactly at the last packed byte, and
// their content sizes summing to `unpackedLength`. 0x20000011 for anything else (a frame cut short,
// a skippable or legacy frame, bytes after the last frame, ...): the visitor may have been told of
// the frames before the fault. kErrorReadFault when the reader failed. Whether each frame's content
// really is what it declares is for the decoder to find.
Result WalkZstdFrames(PackedReader& reader, uint32_t packedLength, uint32_t unpackedLength,
                      ZstdFrameVisitor* visitor);

// [start, start + length) of a stream, read through ReadZeroFilled (what lies past the end of
// the stream reads as zeros), a few KiB at a time.
class RangeReader final : public PackedReader {
  public:
    RangeReader(CGenFile& stream, uint64_t start, uint32_t length)
        : stream_(stream), start_(start), length_(length) {}
    bool ReadAt(uint32_t offset, uint8_t* bytes, uint32_t count) override;

  private:
    CGenFile& stream_;
    uint64_t start_;
    uint32_t length_;
    uint8_t cache_[4096] = {};
    uint32_t cachedAt_ = 0;
    uint32_t cached_ = 0;
};

// Unpacks the zstd frames that fill [position, position + packedLength) of `stream`, which
// give `contentSize` bytes, into `sink`, as UnpackRecordTo unpacks a record's: a run of whole
// frames of a record that WalkZstdFrames found good. The same codes as UnpackRecordTo.
Result UnpackZstdFramesTo(CGenFile& stream, uint64_t position, uint32_t packedLength,
                          uint32_t contentSize, ByteSink& sink, uint32_t& produced,
                          uint32_t pieceSize = kUnpackPieceSize);

// The method number of a record's magic (1 zlib, 2 LZMA, 3 zstd), 0 when it is none of them.
int RecordMethod(const uint8_t* magic);

constexpr int kMethodZlib = 1;
constexpr int kMethodLzma = 2;
constexpr int kMethodZstd = 3;

// The LZMA SDK's allocation calls (malloc and free, nothing for a size of 0): the decoders'
// here, and the encoder's in the pack module.
void* LzmaAlloc(void* unused, size_t size);
void LzmaFree(void* unused, void* address);

}  // namespace sfx
