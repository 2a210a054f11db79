// The zlib records' packer: libdeflate compresses a whole buffer at a time, so the input is
// compressed in chunks and their deflate streams are joined into one. Every chunk but the last
// has its last block's BFINAL bit cleared and is brought to a byte boundary by an empty stored
// block, after which the next chunk's first block follows as the stream's next block.
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <new>

#include "pack/filling.h"
#include "pack/pack.h"

namespace sfx {
namespace {

// Measured on 200 MB, half random and half text, in 2 MiB chunks: at this level the packed
// total is about 1% smaller than zlib -9's, in about two thirds of its time (level 6 packs
// faster but 1% larger; 9 packs larger in about the same time; 12 gains 0.1% for
// more time).
constexpr int kLevel = 10;
// The zlib header's level hint that libdeflate itself writes for that level: 78 DA.
constexpr uint8_t kZlibHeader[2] = {0x78, 0xDA};
// An empty stored block's lengths, after its 3 header bits and the padding to the byte.
constexpr uint8_t kEmptyStoredLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
// What joining adds after a chunk's own output at most: a byte for the stored block's header,
// then its lengths.
constexpr size_t kJoinSlack = 1 + sizeof(kEmptyStoredLengths);

struct CompressorRelease {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorRelease>;

// A raw inflater that reads a chunk's deflate stream block by block, only to learn where its
// blocks lie; what it inflates goes to a window-sized scratch buffer and is dropped.
class BlockWalker {
  public:
    BlockWalker() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~BlockWalker() {
        if (ready_) inflateEnd(&stream_);
    }
    BlockWalker(const BlockWalker&) = delete;
    BlockWalker& operator=(const BlockWalker&) = delete;
    bool Ready() const { return ready_; }

    // Walks the complete deflate stream `bytes`: `lastBlock` is the bit at which its last block
    // starts (its BFINAL bit), `end` the bit just after that block's end-of-block code. Bits
    // count from the first byte's lowest. False when the bytes are not one whole stream.
    bool Walk(uint8_t* bytes, size_t size, uint64_t& lastBlock, uint64_t& end) {
        if (inflateReset(&stream_) != Z_OK) return false;
        stream_.next_in = bytes;
        stream_.avail_in = static_cast<uInt>(size);
        if (stream_.avail_in != size) return false;
        lastBlock = 0;  // until a later block starts, the first one is the last
        bool ended = false;
        for (;;) {
            stream_.next_out = scratch_.get();
            stream_.avail_out = kScratchSize;
            const int result = inflate(&stream_, Z_BLOCK);
            if (result == Z_STREAM_END) break;
            // Inflate stops at each block boundary (bit 7 of data_type), where the bits it
            // holds unused (the low 3) belong to the next block, or to the padding after the last
            // one (bit 6: the last block was read). A stop there may have used neither input
            // nor output, which zlib reports as Z_BUF_ERROR; any other stop that did is stuck.
            const auto type = static_cast<unsigned>(stream_.data_type);
            if (result != Z_OK && !(result == Z_BUF_ERROR && (type & 128) != 0)) return false;
            if ((type & 128) == 0) continue;
            const uint64_t bit = uint64_t{stream_.total_in} * 8 - (type & 7);
            if ((type & 64) != 0) {
                end = bit;
                ended = true;
            } else {
                lastBlock = bit;
            }
        }
        return ended && stream_.avail_in == 0;
    }

  private:
    static constexpr uInt kScratchSize = 32 * 1024;
    z_stream stream_ = {};
    bool ready_ = false;
    std::unique_ptr<uint8_t[]> scratch_{new (std::nothrow) uint8_t[kScratchSize]};
};

// Makes the chunk's stream `bytes` (its `size` bytes, with kJoinSlack more room behind) one that
// the next chunk's stream may follow: its last block is no longer final, and an empty stored
// block ends it on a byte. Gives the new size, or 0 when the stream would not walk.
size_t OpenEnd(BlockWalker& walker, uint8_t* bytes, size_t size) {
    uint64_t lastBlock = 0;
    uint64_t end = 0;
    if (!walker.Walk(bytes, size, lastBlock, end) || end > uint64_t{size} * 8) return 0;
    bytes[lastBlock / 8] &= static_cast<uint8_t>(~(1u << (lastBlock % 8)));
    // The stored block's header is three zero bits (not final, stored) at `end`, then zero
    // padding to the byte: the end's byte keeps only the bits below it, and a header that does
    // not fit in what is left of it takes one more byte.
    size_t used = static_cast<size_t>(end / 8);
    const auto bits = static_cast<unsigned>(end % 8);
    if (bits == 0) {
        bytes[used++] = 0;
    } else {
        bytes[used] &= static_cast<uint8_t>((1u << bits) - 1);
        ++used;
        if (bits > 5) bytes[used++] = 0;
    }
    for (const uint8_t b : kEmptyStoredLengths) bytes[used++] = b;
    return used;
}

}  // namespace

int PackDeflateTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength) {
    packedLength = 0;
    const Compressor compressor(libdeflate_alloc_compressor(kLevel));
    BlockWalker walker;
    if (!compressor || !walker.Ready()) return kDeflateNoMemory;
    const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), kDeflateChunkSize);
    const std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kDeflateChunkSize]);
    const std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound + kJoinSlack]);
    if (!chunk || !packed) return kDeflateNoMemory;

    uint64_t written = 0;
    auto put = [&](const uint8_t* bytes, size_t count) {
        const auto n = static_cast<uint32_t>(count);  // at most bound + kJoinSlack
        if (!sink.Put(bytes, n)) return false;
        written += n;
        return true;
    };
    if (!put(kZlibHeader, sizeof(kZlibHeader))) return kDeflateSinkRefused;
    uint32_t adler = libdeflate_adler32(1, nullptr, 0);
    // A chunk shorter than the rest is the last; an input that ends on a chunk's end is
    // followed by an empty last chunk, which still makes a (final, empty) block.
    for (bool last = false; !last;) {
        uint32_t filled = 0;
        if (!FillChunk(source, chunk.get(), kDeflateChunkSize, filled)) return kDeflateSourceFailed;
        last = filled < kDeflateChunkSize;
        adler = libdeflate_adler32(adler, chunk.get(), filled);
        size_t size =
            libdeflate_deflate_compress(compressor.get(), chunk.get(), filled, packed.get(), bound);
        if (size == 0) return kDeflateFailed;
        if (!last) {
            size = OpenEnd(walker, packed.get(), size);
            if (size == 0) return kDeflateFailed;
        }
        if (!put(packed.get(), size)) return kDeflateSinkRefused;
    }
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24),
                                static_cast<uint8_t>(adler >> 16), static_cast<uint8_t>(adler >> 8),
                                static_cast<uint8_t>(adler)};
    if (!put(trailer, sizeof(trailer))) return kDeflateSinkRefused;
    packedLength = written;
    return 0;
}

}  // namespace sfx
