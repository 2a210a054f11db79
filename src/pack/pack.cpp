// Writing one packed-file record: the packers' output behind the record's header.
#include <cstring>

#include "pack/pack.h"

namespace sfx {

void PutRecordHeader(uint8_t* header, int method, uint32_t unpackedLength, uint32_t packedLength) {
    std::memcpy(header, method == kMethodLzma ? kRecordMagicLzma : kRecordMagicZlib,
                kRecordMagicSize);
    StoreUInt32LE(header + kRecordMagicSize, unpackedLength);
    StoreUInt32LE(header + kRecordPackedLengthOffset, packedLength);
}

int PackRecord(const uint8_t* data, uint32_t size, int method, std::vector<uint8_t>& record) {
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& packer = method == kMethodLzma ? static_cast<DataPacker&>(lzma) : zlib;
    record.assign(kRecordHeaderSize + uint64_t{packer.MaxPackedSize(size)}, 0);
    uint32_t packed = static_cast<uint32_t>(record.size() - kRecordHeaderSize);
    const int result = packer.Compress(data, size, record.data() + kRecordHeaderSize, &packed);
    if (result != 0) return result;
    PutRecordHeader(record.data(), method, size, packed);
    record.resize(kRecordHeaderSize + packed);
    return 0;
}

}  // namespace sfx
