// The zlib and LZMA packers.
#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <LzmaDec.h>
#include <LzmaEnc.h>
}

#include "record/record.h"

namespace sfx {
namespace {

void* LzmaAlloc(void*, size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void LzmaFree(void*, void* address) {
    std::free(address);
}
ISzAlloc g_lzmaAlloc = {LzmaAlloc, LzmaFree};

}  // namespace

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

int DataPackerZlib::Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                               uint32_t* targetLength) {
    z_stream stream = {};
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = sourceLength;
    stream.next_out = target;
    stream.avail_out = *targetLength;
    *targetLength = 0;
    int result = inflateInit2(&stream, 15);
    if (result != Z_OK) return result;
    result = inflate(&stream, Z_FINISH);
    *targetLength = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    if (result == Z_STREAM_END) return Z_OK;
    // A dictionary we never have, or input that ran out: the data is bad.
    if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && stream.avail_in == 0)) {
        return Z_DATA_ERROR;
    }
    return result == Z_OK ? Z_BUF_ERROR : result;
}

uint32_t DataPackerZlib::MaxPackedSize(uint32_t length) {
    return length + length / 1000 + 12;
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

int DataPackerLzma::Decompress(const uint8_t* source, uint32_t sourceLength, uint8_t* target,
                               uint32_t* targetLength) {
    if (sourceLength < kLzmaPropsSize) {
        *targetLength = 0;
        return SZ_ERROR_INPUT_EOF;
    }
    SizeT produced = *targetLength;
    SizeT streamLength = sourceLength - kLzmaPropsSize;
    ELzmaStatus status;
    const SRes result = LzmaDecode(target, &produced, source + kLzmaPropsSize, &streamLength,
                                   source, kLzmaPropsSize, LZMA_FINISH_ANY, &status, &g_lzmaAlloc);
    *targetLength = static_cast<uint32_t>(produced);
    if (result != SZ_OK) return result;
    // The output filled up before the stream was used up: U and the stream disagree.
    if (streamLength < sourceLength - kLzmaPropsSize) return kLzmaInputLeftOver;
    return SZ_OK;
}

uint32_t DataPackerLzma::MaxPackedSize(uint32_t length) {
    return (length * 11) / 10 + 16384;
}

}  // namespace sfx
