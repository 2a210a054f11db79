// Reading one packed-file record: whole, into memory, or in pieces, into a sink.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "record/decoding.h"
#include "record/record.h"

namespace sfx {
namespace {

// The packed bytes of a record inside a range of a stream, read piece by piece into one
// buffer.
class RangeInput final : public decoding::PackedInput {
  public:
    RangeInput(CGenFile& stream, uint64_t position, uint32_t count, uint8_t* buffer,
               uint32_t bufferSize)
        : stream_(stream),
          position_(position),
          left_(count),
          buffer_(buffer),
          bufferSize_(bufferSize) {}

    bool Next(const uint8_t*& bytes, uint32_t& count) override {
        count = left_ < bufferSize_ ? left_ : bufferSize_;
        bytes = buffer_;
        if (count != 0 && !ReadZeroFilled(stream_, position_, buffer_, count)) {
            failed = true;
            return false;
        }
        position_ += count;
        left_ -= count;
        return true;
    }

    bool failed = false;

  private:
    CGenFile& stream_;
    uint64_t position_;
    uint32_t left_;
    uint8_t* buffer_;
    uint32_t bufferSize_;
};

// Passes the bytes on and remembers whether the sink refused them.
class WatchedSink final : public ByteSink {
  public:
    explicit WatchedSink(ByteSink& sink) : sink_(sink) {}
    bool Put(const uint8_t* bytes, uint32_t count) override {
        refused = !sink_.Put(bytes, count);
        return !refused;
    }
    bool refused = false;

  private:
    ByteSink& sink_;
};

struct FreeDeleter {
    void operator()(uint8_t* block) const { std::free(block); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

Buffer Allocate(uint32_t size) {
    return Buffer(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
}

// A record's packed bytes held in memory.
class MemoryReader final : public PackedReader {
  public:
    MemoryReader(const uint8_t* bytes, uint32_t count) : bytes_(bytes), count_(count) {}
    bool ReadAt(uint32_t offset, uint8_t* bytes, uint32_t count) override {
        if (offset > count_ || count > count_ - offset) return false;
        std::memcpy(bytes, bytes_ + offset, count);
        return true;
    }

  private:
    const uint8_t* bytes_;
    uint32_t count_;
};

// zstd frames from a range of a stream, through a buffer of packed bytes and one of unpacked
// bytes, each of `pieceSize`.
Result DecodeZstdRange(CGenFile& stream, uint64_t position, uint32_t packedLength,
                       uint32_t contentSize, ByteSink& sink, uint32_t& produced,
                       uint32_t pieceSize) {
    produced = 0;
    if (pieceSize == 0) pieceSize = 1;
    const Buffer inputBuffer = Allocate(pieceSize);
    const Buffer outputBuffer = Allocate(pieceSize);
    if (!inputBuffer || !outputBuffer) return kErrorNotEnoughMemory;
    RangeInput input(stream, position, packedLength, inputBuffer.get(), pieceSize);
    WatchedSink watched(sink);
    const int result =
        decoding::DecodeZstd(input, contentSize, outputBuffer.get(), pieceSize, watched, produced);
    if (input.failed) return kErrorReadFault;
    if (watched.refused) return kErrorWriteFault;
    if (result == decoding::kZstdNoMemory) return kErrorNotEnoughMemory;
    return result == decoding::kZstdOk ? kOk : kBadData;
}

}  // namespace

int RecordMethod(const uint8_t* magic) {
    if (std::memcmp(magic, kRecordMagicZlib, kRecordMagicSize) == 0) return kMethodZlib;
    if (std::memcmp(magic, kRecordMagicLzma, kRecordMagicSize) == 0) return kMethodLzma;
    if (std::memcmp(magic, kRecordMagicZstd, kRecordMagicSize) == 0) return kMethodZstd;
    return 0;
}

Result UnpackRecord(CGenFile& stream, std::unique_ptr<uint8_t[]>& bytes, uint32_t& length) {
    stream.Seek(0, kSeekStart);
    uint8_t magic[kRecordMagicSize];
    uint32_t got = 0;
    if (!stream.Read(magic, kRecordMagicSize, &got) || got != kRecordMagicSize) return kBadData;
    const int method = RecordMethod(magic);
    if (method == 0) return kBadData;

    bytes.reset();
    const uint32_t unpackedLength = stream.ReadUInt32LE();
    const uint32_t packedLength = stream.ReadUInt32LE();

    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[unpackedLength]);
    if (!output) return kErrorNotEnoughMemory;
    const BlockGuard block(stream, packedLength);
    if (!block) return kErrorNotEnoughMemory;

    uint32_t produced = unpackedLength;
    if (method == kMethodZstd) {
        MemoryReader reader(block.get(), packedLength);
        if (WalkZstdFrames(reader, packedLength, unpackedLength, nullptr) != kOk) return kBadData;
        decoding::WholeInput input(block.get(), packedLength);
        decoding::InPlaceSink sink(output.get());
        const int result = decoding::DecodeZstd(input, unpackedLength, output.get(), unpackedLength,
                                                sink, produced);
        if (result == decoding::kZstdNoMemory) return kErrorNotEnoughMemory;
        if (result != decoding::kZstdOk) return kBadData;
    } else {
        // A packer lives for this one call.
        DataPackerZlib zlib;
        DataPackerLzma lzma;
        DataPacker& packer = method == kMethodZlib ? static_cast<DataPacker&>(zlib) : lzma;
        const int result = packer.Decompress(block.get(), packedLength, output.get(), &produced);
        if (result != 0) return kBadData;
    }
    // The caller reads `length` bytes of the buffer: never more than it holds.
    assert(produced <= unpackedLength);

    bytes = std::move(output);
    length = produced;
    return kOk;
}

Result UnpackRecordTo(CGenFile& stream, uint32_t start, uint32_t length, ByteSink& sink,
                      uint32_t& produced, uint32_t pieceSize) {
    produced = 0;
    if (pieceSize == 0) pieceSize = 1;
    // The header as UnpackRecord reads it from a stream of `length` bytes: a magic cut short
    // is no record, and a length cut short reads as zeros.
    uint8_t header[kRecordHeaderSize] = {};
    const uint32_t headerInside = length < kRecordHeaderSize ? length : kRecordHeaderSize;
    if (!ReadZeroFilled(stream, start, header, headerInside)) return kErrorReadFault;
    if (headerInside < kRecordMagicSize) return kBadData;
    const int method = RecordMethod(header);
    if (method == 0) return kBadData;
    const uint32_t unpackedLength = LoadUInt32LE(header + kRecordMagicSize);
    const uint32_t packedLength = LoadUInt32LE(header + kRecordPackedLengthOffset);
    if (packedLength > length - headerInside) return kErrorNotEnoughMemory;

    const uint64_t position = uint64_t{start} + kRecordHeaderSize;
    if (method == kMethodZstd) {
        // Every rule of the frames is checked before the sink is given a byte.
        RangeReader reader(stream, position, packedLength);
        const Result walked = WalkZstdFrames(reader, packedLength, unpackedLength, nullptr);
        if (walked != kOk) return walked;
        return DecodeZstdRange(stream, position, packedLength, unpackedLength, sink, produced,
                               pieceSize);
    }

    const Buffer inputBuffer = Allocate(pieceSize);
    // The zlib stream's output goes through a buffer of its own; the LZMA stream's through its
    // dictionary, which it must keep anyway.
    const Buffer outputBuffer = Allocate(method == kMethodZlib ? pieceSize : 0);
    if (!inputBuffer || !outputBuffer) return kErrorNotEnoughMemory;
    RangeInput input(stream, position, packedLength, inputBuffer.get(), pieceSize);
    WatchedSink watched(sink);
    const int result = method == kMethodZlib
                           ? decoding::Inflate(input, unpackedLength, outputBuffer.get(), pieceSize,
                                               watched, produced)
                           : decoding::DecodeLzma(input, packedLength, unpackedLength, nullptr,
                                                  pieceSize, watched, produced);
    if (input.failed) return kErrorReadFault;
    if (watched.refused) return kErrorWriteFault;
    return result == 0 ? kOk : kBadData;
}

Result UnpackZstdFramesTo(CGenFile& stream, uint64_t position, uint32_t packedLength,
                          uint32_t contentSize, ByteSink& sink, uint32_t& produced,
                          uint32_t pieceSize) {
    return DecodeZstdRange(stream, position, packedLength, contentSize, sink, produced, pieceSize);
}

}  // namespace sfx
