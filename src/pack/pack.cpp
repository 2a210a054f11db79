// Writing one packed-file record: the packers' output behind the record's header.
#include <algorithm>
#include <cstring>

#include "pack/pack.h"

namespace sfx {
namespace {

// Any method other than LZMA or zstd gets the zlib magic, as PackRecord also falls back to the
// zlib packer.
const char* MagicOf(int method) {
    switch (method) {
        case kMethodLzma:
            return kRecordMagicLzma;
        case kMethodZstd:
            return kRecordMagicZstd;
        default:
            return kRecordMagicZlib;
    }
}

// A buffer given whole, and a record grown behind its header: PackZstdTo over memory.
class BufferSource final : public ByteSource {
  public:
    BufferSource(const uint8_t* data, uint32_t size) : data_(data), left_(size) {}
    // Hands out min(capacity, left) bytes per call and never fails: 10 bytes asked for in fours
    // give 4, 4, 2, then 0, which ends the input.
    bool Get(uint8_t* bytes, uint32_t capacity, uint32_t& count) override {
        count = std::min(capacity, left_);
        if (count != 0) std::memcpy(bytes, data_, count);
        data_ += count;
        left_ -= count;
        return true;
    }

  private:
    const uint8_t* data_;
    uint32_t left_;
};

class RecordSink final : public ByteSink {
  public:
    explicit RecordSink(std::vector<uint8_t>& record) : record_(record) {}
    // Appends behind whatever the record already holds, so packed bytes land after the zeroed
    // header room; it never refuses.
    bool Put(const uint8_t* bytes, uint32_t count) override {
        record_.insert(record_.end(), bytes, bytes + count);
        return true;
    }

  private:
    std::vector<uint8_t>& record_;
};

}  // namespace

void PutRecordHeader(uint8_t* header, int method, uint32_t unpackedLength, uint32_t packedLength) {
    std::memcpy(header, MagicOf(method), kRecordMagicSize);
    StoreUInt32LE(header + kRecordMagicSize, unpackedLength);
    StoreUInt32LE(header + kRecordPackedLengthOffset, packedLength);
}

int PackRecord(const uint8_t* data, uint32_t size, int method, std::vector<uint8_t>& record) {
    if (method == kMethodZstd) {
        // The header is zero room here, filled only once the packed length is known after packing.
        record.assign(kRecordHeaderSize, 0);
        BufferSource source(data, size);
        RecordSink sink(record);
        uint64_t packed = 0;
        const int result = PackZstdTo(source, sink, packed);
        if (result != 0) return result;
        // A record that does not fit its 32-bit length is not one.
        if (packed > 0xFFFFFFFFu) return kZstdFailed;
        PutRecordHeader(record.data(), method, size, static_cast<uint32_t>(packed));
        return 0;
    }
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& packer = method == kMethodLzma ? static_cast<DataPacker&>(lzma) : zlib;
    // Widened to 64 bits so the header plus a bound near 4 GiB cannot wrap in 32-bit arithmetic.
    record.assign(kRecordHeaderSize + uint64_t{packer.MaxPackedSize(size)}, 0);
    // Compress receives the room it may use and replaces it with the length it actually wrote.
    uint32_t packed = static_cast<uint32_t>(record.size() - kRecordHeaderSize);
    const int result = packer.Compress(data, size, record.data() + kRecordHeaderSize, &packed);
    if (result != 0) return result;
    PutRecordHeader(record.data(), method, size, packed);
    // Drops the unused tail of the worst-case bound, leaving header plus packed bytes.
    record.resize(kRecordHeaderSize + packed);
    return 0;
}

}  // namespace sfx
