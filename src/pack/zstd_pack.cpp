// The zstd records' packer: the input in frames of kZstdFrameSize, each one compressed whole
// with its size known, so that its header declares it and no frame's window exceeds it.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to check each frame as it is made
#include <zstd.h>

#include <memory>
#include <new>

#include "pack/filling.h"
#include "pack/pack.h"

namespace sfx {
namespace {

struct ContextRelease {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Context = std::unique_ptr<ZSTD_CCtx, ContextRelease>;

bool Set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context, parameter, value));
}

// The parameters of every frame. The highest levels ask for a larger window than a reader
// takes by default (2^27 at level 22): with a frame's content size given, zstd would fit the
// window to it anyway, but the limit is said here rather than left to that.
bool Configure(ZSTD_CCtx* context, int level) {
    const bool capWindow =
        ZSTD_getCParams(level, 0, 0).windowLog > static_cast<unsigned>(kZstdMaxWindowLog);
    return Set(context, ZSTD_c_compressionLevel, level) && Set(context, ZSTD_c_checksumFlag, 1) &&
           Set(context, ZSTD_c_contentSizeFlag, 1) && Set(context, ZSTD_c_dictIDFlag, 0) &&
           Set(context, ZSTD_c_nbWorkers, 0) &&
           (!capWindow || Set(context, ZSTD_c_windowLog, static_cast<int>(kZstdMaxWindowLog)));
}

// Whether a frame just made is one the stub takes: its content size declared and equal to
// what went in, no dictionary, a window within the limit.
bool FrameIsSound(const uint8_t* frame, size_t size, uint32_t content) {
    ZSTD_frameHeader header;
    return ZSTD_getFrameHeader(&header, frame, size) == 0 && header.frameType == ZSTD_frame &&
           header.frameContentSize == content && header.dictID == 0 && header.checksumFlag == 1 &&
           header.windowSize <= uint64_t{1} << kZstdMaxWindowLog;
}

}  // namespace

int PackZstdTo(ByteSource& source, ByteSink& sink, uint64_t& packedLength, int level) {
    packedLength = 0;
    if (level < kZstdLeastLevel || level > kZstdMostLevel) return kZstdFailed;
    const Context context(ZSTD_createCCtx());
    if (!context) return kZstdNoMemory;
    if (!Configure(context.get(), level)) return kZstdFailed;
    const size_t bound = ZSTD_compressBound(kZstdFrameSize);
    const std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kZstdFrameSize]);
    const std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[bound]);
    if (!chunk || !packed) return kZstdNoMemory;

    uint64_t written = 0;
    // A full chunk is the last only when nothing follows it: one byte is read ahead to tell,
    // so an input that ends on a frame's end has no empty frame behind it.
    uint32_t filled = 0;
    for (bool last = false; !last;) {
        uint32_t count = 0;
        if (!FillChunk(source, chunk.get() + filled, kZstdFrameSize - filled, count)) {
            return kZstdSourceFailed;
        }
        filled += count;
        uint8_t ahead = 0;
        uint32_t aheadCount = 0;
        last = filled < kZstdFrameSize;
        if (!last) {
            if (!FillChunk(source, &ahead, 1, aheadCount)) return kZstdSourceFailed;
            last = aheadCount == 0;
        }
        const size_t size = ZSTD_compress2(context.get(), packed.get(), bound, chunk.get(), filled);
        if (ZSTD_isError(size) || !FrameIsSound(packed.get(), size, filled)) return kZstdFailed;
        if (!sink.Put(packed.get(), static_cast<uint32_t>(size))) return kZstdSinkRefused;
        written += size;
        chunk[0] = ahead;
        filled = aheadCount;
    }
    packedLength = written;
    return 0;
}

}  // namespace sfx
