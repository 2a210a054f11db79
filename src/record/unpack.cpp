// Reading one packed-file record.
#include <cassert>
#include <cstring>
#include <new>

#include "record/record.h"

namespace sfx {

int RecordMethod(const uint8_t* magic) {
    if (std::memcmp(magic, kRecordMagicZlib, kRecordMagicSize) == 0) return kMethodZlib;
    if (std::memcmp(magic, kRecordMagicLzma, kRecordMagicSize) == 0) return kMethodLzma;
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

    // A packer lives for this one call.
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& packer = method == kMethodZlib ? static_cast<DataPacker&>(zlib) : lzma;
    uint32_t produced = unpackedLength;
    const int result = packer.Decompress(block.get(), packedLength, output.get(), &produced);
    if (result != 0) return kBadData;
    // The caller reads `length` bytes of the buffer: never more than it holds.
    assert(produced <= unpackedLength);

    bytes = std::move(output);
    length = produced;
    return kOk;
}

}  // namespace sfx
