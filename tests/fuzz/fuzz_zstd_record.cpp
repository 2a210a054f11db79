// Fuzzes zstd records: the input is U (32-bit little-endian) and the record's packed bytes, to
// which the zstd magic and P are put in front. The frames' walk, the whole unpacking, the
// unpacking in small pieces and each frame unpacked on its own must all agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "record/record.h"

namespace {

// Compares what it is given with `expected` from `at` on; traps on a byte that differs.
class ComparingSink final : public sfx::ByteSink {
  public:
    ComparingSink(const uint8_t* expected, uint32_t length, uint32_t at)
        : expected_(expected), length_(length), at_(at) {}
    bool Put(const uint8_t* bytes, uint32_t count) override {
        if (expected_ == nullptr) return true;
        if (count > length_ - at_ || std::memcmp(bytes, expected_ + at_, count) != 0) {
            __builtin_trap();
        }
        at_ += count;
        return true;
    }
    uint32_t at() const { return at_; }

  private:
    const uint8_t* expected_;
    uint32_t length_;
    uint32_t at_;
};

class FrameList final : public sfx::ZstdFrameVisitor {
  public:
    void Frame(const sfx::ZstdFrame& frame) override {
        // Back to back, from the first packed byte.
        if (frame.offset != next_) __builtin_trap();
        next_ += frame.length;
        frames.push_back(frame);
    }
    std::vector<sfx::ZstdFrame> frames;

  private:
    uint32_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 0x10000000u) return 0;
    uint32_t unpacked = 0;
    std::memcpy(&unpacked, data, 4);
    // Larger outputs only exercise the allocator.
    if (unpacked > 16u * 1024 * 1024) return 0;
    const auto packed = static_cast<uint32_t>(size - 4);
    std::vector<uint8_t> record(sfx::kRecordMagicZstd,
                                sfx::kRecordMagicZstd + sfx::kRecordMagicSize);
    record.resize(sfx::kRecordHeaderSize);
    std::memcpy(record.data() + sfx::kRecordMagicSize, &unpacked, 4);
    std::memcpy(record.data() + sfx::kRecordPackedLengthOffset, &packed, 4);
    record.insert(record.end(), data + 4, data + size);
    const auto length = static_cast<uint32_t>(record.size());

    sfx::CMFile stream;
    stream.Attach(record.data(), length);
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t produced = 0;
    const sfx::Result whole = sfx::UnpackRecord(stream, bytes, produced);
    if (whole == sfx::kOk && produced != unpacked) __builtin_trap();

    sfx::RangeReader reader(stream, sfx::kRecordHeaderSize, packed);
    FrameList found;
    const sfx::Result walked = sfx::WalkZstdFrames(reader, packed, unpacked, &found);
    // Nothing is unpacked from frames that break a rule.
    if (walked != sfx::kOk && whole == sfx::kOk) __builtin_trap();

    // In pieces of 1 to 16 bytes: the same decision, the same bytes, and nothing given to the
    // sink of frames that break a rule.
    const uint32_t pieceSize = 1 + (size % 16);
    ComparingSink sink(whole == sfx::kOk ? bytes.get() : nullptr, produced, 0);
    uint32_t streamed = 0;
    const sfx::Result pieces = sfx::UnpackRecordTo(stream, 0, length, sink, streamed, pieceSize);
    if (pieces != whole) __builtin_trap();
    if (walked != sfx::kOk && streamed != 0) __builtin_trap();

    // Frame by frame, as parts unpack: all of them good exactly when the whole is.
    if (walked == sfx::kOk) {
        bool allGood = true;
        for (const sfx::ZstdFrame& frame : found.frames) {
            ComparingSink part(whole == sfx::kOk ? bytes.get() : nullptr, produced,
                               frame.outputOffset);
            uint32_t partProduced = 0;
            const sfx::Result result = sfx::UnpackZstdFramesTo(
                stream, sfx::kRecordHeaderSize + uint64_t{frame.offset}, frame.length,
                frame.contentSize, part, partProduced, pieceSize);
            if (result == sfx::kOk && partProduced != frame.contentSize) __builtin_trap();
            allGood = allGood && result == sfx::kOk;
        }
        if (allGood != (whole == sfx::kOk)) __builtin_trap();
    }
    return 0;
}
