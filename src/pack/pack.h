// Packing: whole records, and the zlib, LZMA and zstd records' packed bytes made as they are
// read, with the LZMA window they need. Programs that only unpack (the stub) do not link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "record/record.h"

struct libdeflate_compressor;  // LzmaWindowProbe's, from libdeflate

namespace sfx {

// Writes a record's header, kRecordHeaderSize bytes: the magic of `method`, then U and P.
// A writer that learns P only after the packed bytes writes 0 and puts P in later, at
// kRecordPackedLengthOffset.
void PutRecordHeader(uint8_t* header, int method, uint32_t unpackedLength, uint32_t packedLength);

// Packs `size` bytes into a whole record (magic, U, P, packed bytes) with the method's
// packer (for zstd, PackZstdTo at kZstdDefaultLevel). 0 with the record, or the packer's error
// number.
int PackRecord(const uint8_t* data, uint32_t size, int method, std::vector<uint8_t>& record);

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
    // The longest match the encoder weighs in full before it takes it (the SDK's "fb", 5 to
    // 273), and how many candidates its match finder tries at each byte ("mc"); 0: the
    // encoder's defaults (32, and 16 + half the first). A longer one packs long repeats
    // smaller, at some cost in time; neither changes how the record is unpacked.
    uint32_t fastBytes = 0;
    uint32_t cutValue = 0;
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

// What stopped PackZstdTo, when it did not finish.
constexpr int kZstdSourceFailed = 1;  // the source said false
constexpr int kZstdSinkRefused = 2;   // the sink said false
constexpr int kZstdNoMemory = 3;      // a buffer or the compressor could not be had
constexpr int kZstdFailed = 4;        // the level is out of range, or the compressor failed

// The content of each frame of a zstd record but the last: no frame needs a window larger than
// its content, so none asks for more than kZstdMaxWindowLog, and a record of several frames
// unpacks on several cores.
constexpr uint32_t kZstdFrameSize = 8u << 20;
static_assert(kZstdFrameSize <= 1u << kZstdMaxWindowLog, "a frame's window would be too large");

// The levels PackZstdTo takes, and the one sfxpack packs with unless told otherwise.
constexpr int kZstdLeastLevel = 1;
constexpr int kZstdMostLevel = 22;
constexpr int kZstdDefaultLevel = 19;

// Packs everything `source` gives into `sink` as the packed bytes of a zstd record: the input
// cut into frames of kZstdFrameSize (the last one shorter; an empty input is one frame of
// content size 0), each compressed on its own at `level`, declaring its content size and
// carrying its checksum, without a dictionary ID, with a window of at most kZstdMaxWindowLog.
// Single-threaded: the bytes depend only on the input and the level, not on how the source
// cuts it, nor on the machine. The memory it takes is a frame's input and output and the
// compressor's (about 100 MB at level 19), whatever the input's size. 0 with `packedLength`;
// otherwise one of the numbers above.
int PackZstdTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength,
               int level = kZstdDefaultLevel);

}  // namespace sfx
