// The zlib and LZMA packers: unpacking, all in memory, through the decoders that
// UnpackRecordTo drives piece by piece (decoders.cpp), and the sizes packing needs (Compress is
// the pack module's, or unpack_only.cpp's in a program that only unpacks).
#include "record/decoding.h"
#include "record/record.h"

namespace sfx {

int DataPackerZlib::Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                               uint32_t* targetLength) {
    decoding::WholeInput input(source, sourceLength);
    decoding::InPlaceSink sink(target);
    uint32_t produced = 0;
    const int result =
        decoding::Inflate(input, *targetLength, target, *targetLength, sink, produced);
    *targetLength = produced;
    return result;
}

uint32_t DataPackerZlib::MaxPackedSize(uint32_t length) {
    return length + length / 1000 + 12;
}

int DataPackerLzma::Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                               uint32_t* targetLength) {
    decoding::WholeInput input(source, sourceLength);
    decoding::InPlaceSink sink(target);
    uint32_t produced = 0;
    // The target is the whole window: decoded in place, in one step.
    const int result = decoding::DecodeLzma(input, sourceLength, *targetLength, target,
                                            *targetLength, sink, produced);
    *targetLength = produced;
    return result;
}

uint32_t DataPackerLzma::MaxPackedSize(uint32_t length) {
    return (length * 11) / 10 + 16384;
}

}  // namespace sfx
