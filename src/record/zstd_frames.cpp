// The frames of a zstd record found by their headers alone: where each lies, what it declares,
// and every rule a record's frames must keep, without unpacking a byte.
#include <cstring>

#include "record/record.h"

namespace sfx {
namespace {

constexpr uint32_t kZstdFrameMagic = 0xFD2FB528;
constexpr uint32_t kFrameMagicSize = 4;
constexpr uint32_t kBlockHeaderSize = 3;
constexpr uint32_t kChecksumSize = 4;
constexpr uint32_t kLargestBlock = 128 * 1024;
constexpr uint64_t kLargestWindow = uint64_t{1} << kZstdMaxWindowLog;
// The frame header descriptor's bits.
constexpr uint8_t kSingleSegment = 0x20;
constexpr uint8_t kMustBeZero = 0x18;  // an unused bit a writer leaves 0, and a reserved one
constexpr uint8_t kHasChecksum = 0x04;
// The frame header's largest: magic, descriptor, window, dictionary ID and content size.
constexpr uint32_t kLargestFrameHeader = kFrameMagicSize + 1 + 1 + 4 + 8;
constexpr int kBlockRaw = 0;
constexpr int kBlockRle = 1;
constexpr int kBlockCompressed = 2;
// The smallest compressed block: a literals section header and a sequences section header.
constexpr uint32_t kSmallestCompressedBlock = 2;
constexpr int kBlockReserved = 3;

uint64_t LoadLE(const uint8_t* bytes, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
}

// Walks the frames one header at a time; `at` never passes `packedLength`.
class Walk {
  public:
    Walk(PackedReader& reader, uint32_t packedLength) : reader_(reader), end_(packedLength) {}

    // Reads `count` bytes at `at` without moving; false (`failed` for a reader that failed)
    // when they would reach past the packed bytes.
    bool Peek(uint32_t count, uint8_t* bytes) {
        if (count > end_ - at_) return false;
        if (!reader_.ReadAt(at_, bytes, count)) {
            failed = true;
            return false;
        }
        return true;
    }
    // Moves on `count` bytes, if the packed bytes hold them.
    bool Skip(uint64_t count) {
        if (count > end_ - at_) return false;
        at_ += static_cast<uint32_t>(count);
        return true;
    }
    uint32_t at() const { return at_; }
    bool done() const { return at_ == end_; }

    bool failed = false;

  private:
    PackedReader& reader_;
    uint32_t end_;
    uint32_t at_ = 0;
};

// One frame's header: false when it breaks a rule of the record.
bool ReadFrameHeader(Walk& walk, ZstdFrame& frame) {
    uint8_t header[kLargestFrameHeader];
    if (!walk.Peek(kFrameMagicSize + 1, header)) return false;
    // The standard frame alone: a skippable or legacy one has another magic.
    if (LoadLE(header, kFrameMagicSize) != kZstdFrameMagic) return false;
    const uint8_t descriptor = header[kFrameMagicSize];
    if ((descriptor & kMustBeZero) != 0) return false;
    const bool singleSegment = (descriptor & kSingleSegment) != 0;
    const uint32_t sizeFlag = descriptor >> 6;
    // Without it the frames' content sizes cannot be summed before unpacking them.
    if (sizeFlag == 0 && !singleSegment) return false;
    const uint32_t dictionaryBytes = (1u << (descriptor & 3)) >> 1;  // 0, 1, 2 or 4
    const uint32_t sizeBytes = sizeFlag == 0 ? 1 : 1u << sizeFlag;   // 1, 2, 4 or 8
    const uint32_t windowBytes = singleSegment ? 0 : 1;
    const uint32_t headerSize = kFrameMagicSize + 1 + windowBytes + dictionaryBytes + sizeBytes;
    if (!walk.Peek(headerSize, header)) return false;
    const uint8_t* field = header + kFrameMagicSize + 1 + windowBytes;
    // A dictionary no reader has; an ID of 0 names none.
    if (LoadLE(field, dictionaryBytes) != 0) return false;
    field += dictionaryBytes;
    uint64_t contentSize = LoadLE(field, sizeBytes);
    if (sizeBytes == 2) contentSize += 256;
    uint64_t window = contentSize;
    if (!singleSegment) {
        const uint8_t descriptorByte = header[kFrameMagicSize + 1];
        const uint64_t base = uint64_t{1} << (10 + (descriptorByte >> 3));
        window = base + (base >> 3) * (descriptorByte & 7);
    }
    if (window > kLargestWindow || contentSize > UINT32_MAX) return false;
    frame.offset = walk.at();
    frame.contentSize = static_cast<uint32_t>(contentSize);
    frame.window = static_cast<uint32_t>(window);
    frame.checksum = (descriptor & kHasChecksum) != 0;
    return walk.Skip(headerSize);
}

// The frame's blocks and checksum: false when one breaks a rule or reaches past the bytes.
bool SkipBlocks(Walk& walk, bool checksum) {
    for (;;) {
        uint8_t bytes[kBlockHeaderSize];
        if (!walk.Peek(kBlockHeaderSize, bytes)) return false;
        const auto header = static_cast<uint32_t>(LoadLE(bytes, kBlockHeaderSize));
        const bool last = (header & 1) != 0;
        const int type = static_cast<int>(header >> 1 & 3);
        const uint32_t size = header >> 3;
        if (type == kBlockReserved || size > kLargestBlock) return false;
        // A block of nothing is written only as a frame's last, raw: the frame's end. zstd's
        // streaming decoder passes over empty blocks that its one-pass decoder refuses or reads
        // otherwise; a record holds none of them, so both read it alike.
        if (type == kBlockCompressed ? size < kSmallestCompressedBlock
                                     : size == 0 && (type != kBlockRaw || !last)) {
            return false;
        }
        // A raw block holds its bytes, an RLE block one byte that repeats, a compressed block
        // its packed bytes.
        const uint32_t stored = type == kBlockRle ? 1 : size;
        if (!walk.Skip(uint64_t{kBlockHeaderSize} + stored)) return false;
        if (last) break;
    }
    return !checksum || walk.Skip(kChecksumSize);
}

}  // namespace

Result WalkZstdFrames(PackedReader& reader, uint32_t packedLength, uint32_t unpackedLength,
                      ZstdFrameVisitor* visitor) {
    Walk walk(reader, packedLength);
    uint32_t content = 0;  // never past unpackedLength
    bool any = false;
    while (!walk.done()) {
        ZstdFrame frame;
        if (!ReadFrameHeader(walk, frame) || frame.contentSize > unpackedLength - content ||
            !SkipBlocks(walk, frame.checksum)) {
            return walk.failed ? kErrorReadFault : kBadData;
        }
        frame.length = walk.at() - frame.offset;
        frame.outputOffset = content;
        content += frame.contentSize;
        any = true;
        if (visitor != nullptr) visitor->Frame(frame);
    }
    return any && content == unpackedLength ? kOk : kBadData;
}

bool RangeReader::ReadAt(uint32_t offset, uint8_t* bytes, uint32_t count) {
    if (count > sizeof(cache_)) return ReadZeroFilled(stream_, start_ + offset, bytes, count);
    // Headers are read a few bytes at a time: a piece of the stream around them is kept, so
    // that frames of small blocks do not cost a read each.
    if (offset < cachedAt_ || count > cached_ || offset - cachedAt_ > cached_ - count) {
        cachedAt_ = offset;
        cached_ = length_ - offset < sizeof(cache_) ? length_ - offset : sizeof(cache_);
        if (cached_ < count) cached_ = count;
        if (!ReadZeroFilled(stream_, start_ + offset, cache_, cached_)) {
            cached_ = 0;
            return false;
        }
    }
    std::memcpy(bytes, cache_ + (offset - cachedAt_), count);
    return true;
}

}  // namespace sfx
