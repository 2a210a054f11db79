// zstd frames for tests, by the library and by hand.
#include "support/zstd_frames.h"

#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "format/sfxformat.h"

namespace sfx::testing_support {
namespace {

// Lets the context's unique_ptr free it on every way out of ZstdFrames, including a throw from
// Check partway through.
struct ContextDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Turns any zstd error code into a std::runtime_error that carries the library's name for the
// error, so a bad level or parameter stops the test at once.
void Check(size_t result) {
    if (ZSTD_isError(result)) throw std::runtime_error(ZSTD_getErrorName(result));
}

// Writes the low `count` bytes of value, lowest first: 0x1234 with count 4 gives 34 12 00 00, and
// count 0 writes nothing.
void AppendLE(Bytes& out, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes ZstdFrames(const Bytes& data, size_t frameContent, int level) {
    const std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level));
    // The checksum and content-size settings stay on the context, so every frame made by the
    // compress2 calls below has both.
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1));
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, 1));
    // Caps the window every frame declares at 2^kZstdMaxWindowLog bytes, whatever the level would
    // pick.
    Check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog,
                                 static_cast<int>(kZstdMaxWindowLog)));
    // A step of 0 means one frame for all the data. For empty data the step becomes 1, so the loop
    // below still runs once and writes a single frame whose content is empty.
    if (frameContent == 0) frameContent = data.empty() ? 1 : data.size();
    Bytes out;
    size_t at = 0;
    do {
        // Takes the smaller of what remains and the step: 10 bytes at a step of 4 give frames of
        // 4, 4 and 2 bytes.
        const size_t size = data.size() - at < frameContent ? data.size() - at : frameContent;
        // compressBound is zstd's worst-case packed size for `size` bytes, so ZSTD_compress2
        // always has room in this buffer.
        Bytes frame(ZSTD_compressBound(size));
        const size_t packed =
            ZSTD_compress2(context.get(), frame.data(), frame.size(), data.data() + at, size);
        Check(packed);
        // Only the `packed` bytes the library wrote are kept; the rest of the bound-sized buffer
        // is dropped.
        out.insert(out.end(), frame.begin(), frame.begin() + static_cast<ptrdiff_t>(packed));
        at += size;
    } while (at < data.size());
    return out;
}

Bytes ZstdRecord(uint32_t unpacked, const Bytes& frames) {
    // The record is the zstd record magic, then U and P as 4 little-endian bytes each, then the
    // frames.
    Bytes out(kRecordMagicZstd, kRecordMagicZstd + kRecordMagicSize);
    AppendLE(out, unpacked, 4);
    // Only the low 4 bytes of the frames' size are written.
    AppendLE(out, frames.size(), 4);
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
}

Bytes ZstdRecordOf(const Bytes& data, size_t frameContent) {
    return ZstdRecord(static_cast<uint32_t>(data.size()), ZstdFrames(data, frameContent));
}

Bytes HandMadeFrame(const Bytes& content, const HandFrame& frame) {
    Bytes out;
    AppendLE(out, frame.magic, 4);
    // Maps the field width to the zstd Frame_Content_Size_flag: 8 to 3, 4 to 2, 2 to 1. Any other
    // width gives 0, which means a 1-byte field with a single segment and no field without one.
    const uint8_t sizeFlag = frame.contentSizeBytes == 8   ? 3
                             : frame.contentSizeBytes == 4 ? 2
                             : frame.contentSizeBytes == 2 ? 1
                                                           : 0;
    // Maps the width to the Dictionary_ID_flag: 4 to 3, 2 to 2, 1 to 1; any other width gives 0,
    // meaning no dictionary ID.
    const uint8_t dictionaryFlag = frame.dictionaryBytes == 4   ? 3
                                   : frame.dictionaryBytes == 2 ? 2
                                   : frame.dictionaryBytes == 1 ? 1
                                                                : 0;
    // The frame header descriptor: size flag in bits 7 and 6, single segment in bit 5, dictionary
    // flag in bits 1 and 0. extraBits is ORed in unmasked, so a test can set any bit.
    out.push_back(static_cast<uint8_t>(sizeFlag << 6 | (frame.singleSegment ? 0x20 : 0) |
                                       dictionaryFlag | frame.extraBits));
    // The window descriptor byte is present only without a single segment.
    if (!frame.singleSegment) out.push_back(frame.windowDescriptor);
    AppendLE(out, frame.dictionary, frame.dictionaryBytes);
    // UINT64_MAX stands for the content's real size. Any other value is written as given, even if
    // it differs from the content.
    const uint64_t size = frame.contentSize == UINT64_MAX ? content.size() : frame.contentSize;
    // A 2-byte content-size field holds the size minus 256: content of 300 bytes is stored as 44,
    // written 2C 00.
    AppendLE(out, frame.contentSizeBytes == 2 ? size - 256 : size, frame.contentSizeBytes);
    size_t at = 0;
    do {
        // Content is cut into raw blocks of at most 128 KiB; 300 KiB give blocks of 128, 128 and
        // 44 KiB.
        const size_t block = content.size() - at < 128 * 1024 ? content.size() - at : 128 * 1024;
        const bool last = at + block == content.size();
        // Only the last block can get the reserved type 3; every other block is raw, type 0.
        const uint32_t type = last && frame.reservedBlock ? 3 : 0;
        // Block header of 3 bytes: size shifted left 3, type in bits 2 and 1, last flag in bit 0.
        // A last raw block of 5 bytes gives 0x29, written 29 00 00; empty content gives one empty
        // last block, 01 00 00.
        AppendLE(out, static_cast<uint32_t>(block) << 3 | type << 1 | (last ? 1 : 0), 3);
        out.insert(out.end(), content.begin() + static_cast<ptrdiff_t>(at),
                   content.begin() + static_cast<ptrdiff_t>(at + block));
        at += block;
    } while (at < content.size());
    return out;
}

}  // namespace sfx::testing_support
