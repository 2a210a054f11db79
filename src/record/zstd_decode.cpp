// zstd's streaming decoder, driven piece by piece: the decoding behind a zstd record, whole in
// memory or through fixed buffers.
#include <zstd.h>
#include <zstd_errors.h>

#include "record/decoding.h"

namespace sfx::decoding {
namespace {

// The decoder's state and window, freed on every way out.
class ZstdStream {
  public:
    ZstdStream() : context_(ZSTD_createDCtx()) {}
    ~ZstdStream() { ZSTD_freeDCtx(context_); }
    ZstdStream(const ZstdStream&) = delete;
    ZstdStream& operator=(const ZstdStream&) = delete;
    // A frame that asks for a larger window than a reader keeps is refused by the decoder
    // itself, before it allocates anything for it.
    bool Start() {
        return context_ != nullptr &&
               !ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax,
                                                    static_cast<int>(kZstdMaxWindowLog)));
    }
    ZSTD_DCtx* get() const { return context_; }

  private:
    ZSTD_DCtx* context_;
};

int ErrorCode(size_t result) {
    return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? kZstdNoMemory : kZstdBadData;
}

}  // namespace

int DecodeZstd(PackedInput& input, uint32_t limit, uint8_t* window, uint32_t windowSize,
               ByteSink& sink, uint32_t& produced) {
    produced = 0;
    ZstdStream stream;
    if (!stream.Start()) return kZstdNoMemory;
    ZSTD_inBuffer in = {nullptr, 0, 0};
    bool inputDone = false;
    // Whether the last frame begun has ended with all its bytes given out: no frame at all is
    // no record either.
    bool frameEnded = false;
    // A call that filled the output may hold more: it is called again before more is read.
    bool outputFull = false;
    for (;;) {
        if (in.pos == in.size && !outputFull) {
            if (!inputDone) {
                const uint8_t* piece = nullptr;
                uint32_t count = 0;
                if (!input.Next(piece, count)) return kZstdReadFailed;
                inputDone = count == 0;
                in = {piece, count, 0};
            }
            if (inputDone) return frameEnded && produced == limit ? kZstdOk : kZstdBadData;
        }
        const uint32_t at = windowSize == 0 ? 0 : produced % windowSize;
        const uint32_t room =
            windowSize - at < limit - produced ? windowSize - at : limit - produced;
        ZSTD_outBuffer out = {window + at, room, 0};
        const size_t consumedBefore = in.pos;
        const size_t result = ZSTD_decompressStream(stream.get(), &out, &in);
        if (ZSTD_isError(result)) return ErrorCode(result);
        const auto got = static_cast<uint32_t>(out.pos);
        if (got != 0) {
            if (!sink.Put(window + at, got)) return kZstdWriteFailed;
            produced += got;
        }
        const bool progress = got != 0 || in.pos != consumedBefore;
        // A call that did nothing says nothing new of the frame: at the start of the next one
        // it asks for input.
        if (progress) frameEnded = result == 0;
        outputFull = room != 0 && got == room;
        // Input at hand and no room left: the frames hold more than `limit` bytes.
        if (!progress && room == 0 && in.pos != in.size) return kZstdBadData;
    }
}

}  // namespace sfx::decoding
