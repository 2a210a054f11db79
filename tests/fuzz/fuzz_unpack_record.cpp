// Fuzzes UnpackRecord over a memory stream: any bytes, as a record; and UnpackRecordTo on the
// same bytes, in small pieces, which must decide the same and give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "record/record.h"

namespace {

// Compares what it is given with the bytes UnpackRecord gave.
class ComparingSink final : public sfx::ByteSink {
  public:
    ComparingSink(const uint8_t* expected, uint32_t length)
        : expected_(expected), length_(length) {}
    bool Put(const uint8_t* bytes, uint32_t count) override {
        if (count > length_ - at_ || std::memcmp(bytes, expected_ + at_, count) != 0) {
            __builtin_trap();
        }
        at_ += count;
        return true;
    }

  private:
    const uint8_t* expected_;
    uint32_t length_;
    uint32_t at_ = 0;
};

// Takes every byte and keeps none.
class CountingSink final : public sfx::ByteSink {
  public:
    bool Put(const uint8_t*, uint32_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A record may ask for up to 4 GiB of output; that only exercises the allocator (the
    // stub gets 8 back), so such inputs are passed over here.
    if (size >= sfx::kRecordHeaderSize) {
        uint32_t unpacked = 0;
        std::memcpy(&unpacked, data + 16, 4);
        if (unpacked > 16u * 1024 * 1024) return 0;
    }
    std::vector<uint8_t> copy(data, data + size);
    sfx::CMFile stream;
    if (!copy.empty()) stream.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    const sfx::Result whole = sfx::UnpackRecord(stream, bytes, length);
    if (whole == sfx::kOk && length > 0) {
        // Touch every produced byte so a wrong length shows up.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    // In pieces of 1 to 16 bytes, so every boundary of the input and the output is met.
    const uint32_t pieceSize = 1 + (size % 16);
    uint32_t produced = 0;
    sfx::Result pieces = sfx::kOk;
    if (whole == sfx::kOk) {
        ComparingSink sink(bytes.get(), length);
        pieces =
            sfx::UnpackRecordTo(stream, 0, static_cast<uint32_t>(size), sink, produced, pieceSize);
        if (produced != length) __builtin_trap();
    } else {
        CountingSink sink;
        pieces =
            sfx::UnpackRecordTo(stream, 0, static_cast<uint32_t>(size), sink, produced, pieceSize);
    }
    if (pieces != whole) __builtin_trap();
    return 0;
}
