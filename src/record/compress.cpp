// Packing: the packers' compress side, in a file of its own so that a program that only
// unpacks (the stub) can leave deflate and the LZMA encoder out (see compress_absent.cpp).
#include <zlib.h>

extern "C" {
#include <LzmaEnc.h>
}

#include "record/record.h"

namespace sfx {

extern ISzAlloc g_lzmaAlloc;  // decoders.cpp

int DataPackerZlib::Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                             uint32_t* targetLength) {
    z_stream stream = {};
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = target;
    stream.avail_out = *targetLength;
    int result = deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) return result;
    result = deflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END) {
        deflateEnd(&stream);
        return result == Z_OK ? Z_BUF_ERROR : result;
    }
    *targetLength = static_cast<uint32_t>(stream.total_out);
    return deflateEnd(&stream);
}

int DataPackerLzma::Compress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                             uint32_t* targetLength) {
    if (*targetLength <= kLzmaPropsSize) return kLzmaTargetTooSmall;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    SizeT encodedLength = *targetLength - kLzmaPropsSize;
    SizeT propsLength = kLzmaPropsSize;
    const SRes result =
        LzmaEncode(target + kLzmaPropsSize, &encodedLength, source, sourceLength, &props, target,
                   &propsLength, 0, nullptr, &g_lzmaAlloc, &g_lzmaAlloc);
    *targetLength = static_cast<uint32_t>(encodedLength + kLzmaPropsSize);
    return result;
}

}  // namespace sfx
