// Packed-file records and the packers that do their compression work.
//
// A record is a 16-byte magic (zlib or LZMA), the unpacked length U, the packed length P and
// P packed bytes. U is the capacity given to the decompressor, not a promise: what comes
// back is the number of bytes actually produced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/sfxformat.h"
#include "stream/stream.h"

struct libdeflate_compressor;  // LzmaWindowProbe's, from libdeflate

namespace sfx {

// A packing method. Lengths are in/out: on entry the target's capacity, afterwards the
// bytes produced. Results are 0 or the method's own error number.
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
// own size, but never more than U): the memory it takes does not grow with the record. The
// same decoding and decisions as UnpackRecord, on the same bytes: 0 with the produced length;
// 0x20000011 for an unknown magic or bad data; 8 when the range holds fewer than P bytes after
// the header or the buffers cannot be had. What lies past the end of the stream reads as
// zeros; a read that fails before it gives kErrorReadFault, a sink that refuses
// kErrorWriteFault. The sink gets nothing before the header was read and found good.
Result UnpackRecordTo(CGenFile& stream, uint32_t start, uint32_t length, ByteSink& sink,
                      uint32_t& produced, uint32_t pieceSize = kUnpackPieceSize);

// Where the bytes to be packed come from, piece by piece, in order.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Puts up to `capacity` bytes at `bytes` and their number in `count`, 0 once every byte was
    // given; false when they cannot be had, which stops the packing.
    virtual bool Get(uint8_t* bytes, uint32_t capacity, uint32_t& count) = 0;
};

// The LZMA SDK's numbers for a packing that a source or a sink stopped.
constexpr int kLzmaSourceFailed = 8;  // SZ_ERROR_READ
constexpr int kLzmaSinkRefused = 9;   // SZ_ERROR_WRITE

// The dictionary DataPackerLzma::Compress uses (the encoder's default).
constexpr uint32_t kLzmaDefaultDictionary = 1u << 24;

// What PackLzmaTo may choose. The defaults are DataPackerLzma::Compress's own settings. A
// smaller dictionary makes the encoder's window and match tables smaller (about 12 times the
// dictionary in all); with the input's size given, the encoder takes no larger a dictionary
// than that size needs (the smallest 2^n or 3 x 2^n that holds it, at least 64 KiB), since no
// match reaches further back than the input's start, and the unpacker is told it needs no more.
// Either way the record is one the stub unpacks: the property bytes name the dictionary.
struct LzmaSettings {
    uint32_t dictionarySize = kLzmaDefaultDictionary;
    uint32_t inputSize = 0xFFFFFFFFu;  // unknown
};

// Packs everything `source` gives into `sink`, with the default settings as
// DataPackerLzma::Compress packs the same bytes in one piece: the same 5 property bytes, then
// the same stream, without an end marker, given to the sink as the encoder makes it. The memory
// it takes is the encoder's (its window and match tables), whatever the input's size. 0 with
// `packedLength`, the property bytes included; otherwise the SDK's error number.
int PackLzmaTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength,
               const LzmaSettings& settings = LzmaSettings());

// The window an LZMA record of a file with nothing to find needs: matches are short and near,
// if any, and a small window packs them to the same size several times as fast.
constexpr uint32_t kLzmaNearWindow = 1u << 16;

// Looks at a whole input, in order, to tell whether an LZMA record of it could gain from a
// window larger than kLzmaNearWindow: whether a sample of it (the first 64 KiB of every MiB)
// deflates below 99% of its size, or a stretch of it recurs anywhere else in it. Deterministic:
// the answer depends on the bytes alone, not on how they are handed over. Its memory is a
// sample, a deflate compressor and 8 bytes for every 4 KiB of input or so.
class LzmaWindowProbe {
  public:
    LzmaWindowProbe();
    ~LzmaWindowProbe();
    LzmaWindowProbe(const LzmaWindowProbe&) = delete;
    LzmaWindowProbe& operator=(const LzmaWindowProbe&) = delete;

    void Add(const uint8_t* bytes, size_t count);
    // True once the answer is known to be yes, so the rest of the input need not be read.
    bool Decided() const;
    // The answer, after the last byte.
    bool NeedsFarWindow();

  private:
    struct CompressorRelease {
        void operator()(libdeflate_compressor* compressor) const;
    };
    void TestSample();

    std::unique_ptr<libdeflate_compressor, CompressorRelease> compressor_;
    std::vector<uint8_t> sample_;
    std::vector<uint8_t> packed_;
    std::vector<uint64_t> anchors_;
    uint64_t seen_ = 0;
    uint64_t hash_ = 0;
    bool farWindow_ = false;
};

// What stopped PackDeflateTo, when it did not finish.
constexpr int kDeflateSourceFailed = 1;  // the source said false
constexpr int kDeflateSinkRefused = 2;   // the sink said false
constexpr int kDeflateNoMemory = 3;      // a buffer or the compressor could not be had
constexpr int kDeflateFailed = 4;        // libdeflate gave nothing, or its output would not walk

// How much input PackDeflateTo compresses at a time.
constexpr uint32_t kDeflateChunkSize = 2u << 20;

// Packs everything `source` gives into `sink` as one zlib stream (the packed bytes of a zlib
// record) made with libdeflate: the input is cut in chunks of kDeflateChunkSize, each chunk
// compressed on its own, and the chunks' deflate streams joined into one, each ending on a byte
// with an empty stored block. The bytes depend only on the input: not on how the source cuts
// it, nor on the machine. The memory it takes is a chunk, its output and the compressor's,
// whatever the input's size. 0 with `packedLength` (the zlib header and Adler-32 included);
// otherwise one of the numbers above.
int PackDeflateTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength);

// The method number of a record's magic (1 zlib, 2 LZMA), 0 when it is neither.
int RecordMethod(const uint8_t* magic);

constexpr int kMethodZlib = 1;
constexpr int kMethodLzma = 2;

// Writes a record's header, kRecordHeaderSize bytes: the magic of `method`, then U and P.
// A writer that learns P only after the packed bytes writes 0 and puts P in later, at
// kRecordPackedLengthOffset.
void PutRecordHeader(uint8_t* header, int method, uint32_t unpackedLength, uint32_t packedLength);

// Packs `size` bytes into a whole record (magic, U, P, packed bytes) with the method's
// packer. 0 with the record, or the packer's error number.
int PackRecord(const uint8_t* data, uint32_t size, int method, std::vector<uint8_t>& record);

}  // namespace sfx
