// The zlib and LZMA packers: unpacking, and the sizes packing needs (packing is in
// compress.cpp, which the stub leaves out).
#include <zlib.h>

#include <cstdlib>

extern "C" {
#include <LzmaDec.h>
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

}  // namespace

ISzAlloc g_lzmaAlloc = {LzmaAlloc, LzmaFree};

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
