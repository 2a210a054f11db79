// Writing one packed-file record: the packers' output behind the record's header.
#include <cstring>

#include "record/record.h"

namespace sfx {

// Any method other than kMethodLzma packs with zlib; the header is the method's magic, then the
// unpacked size and packed length, 4 bytes each.
int PackRecord(const uint8_t* data, uint32_t size, int method, std::vector<uint8_t>& record) {
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& packer = method == kMethodLzma ? static_cast<DataPacker&>(lzma) : zlib;
    // The sum is taken in 64 bits so a bound near 2^32 cannot wrap.
    record.assign(kRecordHeaderSize + uint64_t{packer.MaxPackedSize(size)}, 0);
    uint32_t packed = static_cast<uint32_t>(record.size() - kRecordHeaderSize);
    const int result = packer.Compress(data, size, record.data() + kRecordHeaderSize, &packed);
    // On failure the header is left unwritten.
    if (result != 0) return result;
    std::memcpy(record.data(), method == kMethodLzma ? kRecordMagicLzma : kRecordMagicZlib,
                kRecordMagicSize);
    std::memcpy(record.data() + kRecordMagicSize, &size, 4);
    std::memcpy(record.data() + kRecordMagicSize + 4, &packed, 4);
    // Trims the worst-case reservation to what the packer produced.
    record.resize(kRecordHeaderSize + packed);
    return 0;
}

}  // namespace sfx
