// The packers' compress side (deflate at level 9, the LZMA encoder) and the LZMA records'
// packing from a source to a sink.
#include <zlib.h>

extern "C" {
#include <LzmaEnc.h>
}

#include "pack/pack.h"

namespace sfx {

namespace {

ISzAlloc g_lzmaAlloc = {LzmaAlloc, LzmaFree};

// The SDK's streams over a source and a sink. The SDK calls them with the address of their
// first member. Nothing is thrown through the SDK, which is C: a failure is a return value.
struct SdkInput {
    ISeqInStream stream;
    ByteSource* source;
};

SRes ReadInput(void* self, void* bytes, size_t* size) {
    ByteSource& source = *static_cast<SdkInput*>(self)->source;
    const auto capacity = static_cast<uint32_t>(*size < 0xFFFFFFFFu ? *size : 0xFFFFFFFFu);
    uint32_t count = 0;
    if (!source.Get(static_cast<uint8_t*>(bytes), capacity, count) || count > capacity) {
        *size = 0;
        return SZ_ERROR_READ;
    }
    *size = count;  // 0: the end of the input
    return SZ_OK;
}

struct SdkOutput {
    ISeqOutStream stream;
    ByteSink* sink;
    uint64_t written;
};

size_t WriteOutput(void* self, const void* bytes, size_t size) {
    SdkOutput& output = *static_cast<SdkOutput*>(self);
    // The range coder hands over its own buffer, a few kilobytes at a time.
    const auto count = static_cast<uint32_t>(size);
    if (count != size || !output.sink->Put(static_cast<const uint8_t*>(bytes), count)) return 0;
    output.written += count;
    return size;
}

// The encoder, destroyed on every way out.
class Encoder {
  public:
    Encoder() : handle_(LzmaEnc_Create(&g_lzmaAlloc)) {}
    ~Encoder() {
        if (handle_ != nullptr) LzmaEnc_Destroy(handle_, &g_lzmaAlloc, &g_lzmaAlloc);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    CLzmaEncHandle get() const { return handle_; }

  private:
    CLzmaEncHandle handle_;
};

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

int PackLzmaTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength,
               const LzmaSettings& settings) {
    packedLength = 0;
    const Encoder encoder;
    if (encoder.get() == nullptr) return SZ_ERROR_MEM;
    // With the default settings, the properties LzmaEncode (DataPackerLzma::Compress) sets, and
    // so the same bytes.
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = settings.dictionarySize;
    props.reduceSize = settings.inputSize;
    if (settings.fastBytes != 0) props.fb = static_cast<int>(settings.fastBytes);
    if (settings.cutValue != 0) props.mc = settings.cutValue;
    SRes result = LzmaEnc_SetProps(encoder.get(), &props);
    if (result != SZ_OK) return result;
    Byte properties[kLzmaPropsSize];
    SizeT propertiesLength = sizeof(properties);
    result = LzmaEnc_WriteProperties(encoder.get(), properties, &propertiesLength);
    if (result != SZ_OK) return result;
    SdkOutput output = {{WriteOutput}, &sink, 0};
    if (WriteOutput(&output, properties, propertiesLength) != propertiesLength) {
        return SZ_ERROR_WRITE;
    }
    SdkInput input = {{ReadInput}, &source};
    result = LzmaEnc_Encode(encoder.get(), &output.stream, &input.stream, nullptr, &g_lzmaAlloc,
                            &g_lzmaAlloc);
    if (result != SZ_OK) return result;
    packedLength = output.written;
    return SZ_OK;
}

}  // namespace sfx
