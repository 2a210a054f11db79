// zlib's inflate and the LZMA SDK's decoder, driven piece by piece: the one decoding code
// behind the packers' Decompress (all in memory) and UnpackRecordTo (through fixed buffers).
#include <zlib.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <LzmaDec.h>
}

#include "record/decoding.h"

namespace sfx {

void* LzmaAlloc(void*, size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void LzmaFree(void*, void* address) {
    std::free(address);
}

namespace {

ISzAlloc g_lzmaAlloc = {LzmaAlloc, LzmaFree};

}  // namespace

namespace decoding {
namespace {

// The range coder's first bytes: a stream shorter than this cannot even begin.
constexpr uint32_t kLzmaStreamMinimum = 5;

// The inflate state, ended on every way out.
class InflateStream {
  public:
    InflateStream() = default;
    ~InflateStream() {
        if (started_) inflateEnd(&stream_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    int Start() {
        const int result = inflateInit2(&stream_, 15);
        started_ = result == Z_OK;
        return result;
    }
    z_stream* operator->() { return &stream_; }
    z_stream* get() { return &stream_; }

  private:
    z_stream stream_ = {};
    bool started_ = false;
};

// The LZMA decoder's probabilities and, when it owns one, its dictionary.
class LzmaState {
  public:
    LzmaState() { LzmaDec_Construct(&decoder_); }
    ~LzmaState() {
        LzmaDec_FreeProbs(&decoder_, &g_lzmaAlloc);
        std::free(ownDictionary_);
    }
    LzmaState(const LzmaState&) = delete;
    LzmaState& operator=(const LzmaState&) = delete;
    // `window` (of `limit` bytes), or a dictionary of the stream's size, no larger than
    // `limit`: a stream never refers back further than what it produced.
    bool UseWindow(uint8_t* window, uint32_t limit) {
        if (window == nullptr) {
            const uint32_t size = decoder_.prop.dicSize < limit ? decoder_.prop.dicSize : limit;
            ownDictionary_ = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
            if (ownDictionary_ == nullptr) return false;
            window = ownDictionary_;
            limit = size;
        }
        decoder_.dic = window;
        decoder_.dicBufSize = limit;
        return true;
    }
    CLzmaDec* operator->() { return &decoder_; }
    CLzmaDec* get() { return &decoder_; }

  private:
    CLzmaDec decoder_;
    uint8_t* ownDictionary_ = nullptr;
};

}  // namespace

bool InPlaceSink::Put(const uint8_t* bytes, uint32_t count) {
    // A decoder that was given this buffer as its window wrote the bytes where they belong.
    if (bytes != next_) std::memmove(next_, bytes, count);
    next_ += count;
    return true;
}

int Inflate(PackedInput& input, uint32_t limit, uint8_t* window, uint32_t windowSize,
            ByteSink& sink, uint32_t& produced) {
    produced = 0;
    InflateStream stream;
    const int started = stream.Start();
    if (started != Z_OK) return started;
    bool inputDone = false;
    for (;;) {
        if (stream->avail_in == 0 && !inputDone) {
            const uint8_t* piece = nullptr;
            uint32_t count = 0;
            if (!input.Next(piece, count)) return Z_ERRNO;
            inputDone = count == 0;
            stream->next_in = const_cast<Bytef*>(piece);
            stream->avail_in = count;
        }
        const uint32_t at = windowSize == 0 ? 0 : produced % windowSize;
        const uint32_t room =
            windowSize - at < limit - produced ? windowSize - at : limit - produced;
        stream->next_out = window + at;
        stream->avail_out = room;
        const int result = inflate(stream.get(), Z_NO_FLUSH);
        const uint32_t got = room - stream->avail_out;
        if (got != 0) {
            if (!sink.Put(window + at, got)) return Z_ERRNO;
            produced += got;
        }
        if (result == Z_STREAM_END) return Z_OK;
        // A dictionary we never have: the data is bad.
        if (result == Z_NEED_DICT) return Z_DATA_ERROR;
        if (result != Z_OK && result != Z_BUF_ERROR) return result;
        if (result == Z_BUF_ERROR) {
            // No progress: the next piece is wanted, or the input ran out (truncated data),
            // or the output is full while the stream goes on.
            if (stream->avail_in == 0 && !inputDone) continue;
            return stream->avail_in == 0 ? Z_DATA_ERROR : Z_BUF_ERROR;
        }
    }
}

int DecodeLzma(PackedInput& input, uint32_t total, uint32_t limit, uint8_t* window, uint32_t step,
               ByteSink& sink, uint32_t& produced) {
    produced = 0;
    if (total < kLzmaPropsSize + kLzmaStreamMinimum) return SZ_ERROR_INPUT_EOF;
    // The properties, which may come in more than one piece.
    uint8_t properties[kLzmaPropsSize];
    uint32_t have = 0;
    const uint8_t* piece = nullptr;
    uint32_t left = 0;
    bool inputDone = false;
    while (have < kLzmaPropsSize) {
        if (!input.Next(piece, left)) return SZ_ERROR_READ;
        if (left == 0) return SZ_ERROR_INPUT_EOF;
        const uint32_t take = kLzmaPropsSize - have < left ? kLzmaPropsSize - have : left;
        std::memcpy(properties + have, piece, take);
        have += take;
        piece += take;
        left -= take;
    }
    LzmaState state;
    const SRes allocated =
        LzmaDec_AllocateProbs(state.get(), properties, kLzmaPropsSize, &g_lzmaAlloc);
    if (allocated != SZ_OK) return allocated;
    if (!state.UseWindow(window, limit)) return SZ_ERROR_MEM;
    LzmaDec_Init(state.get());

    for (;;) {
        if (left == 0 && !inputDone) {
            if (!input.Next(piece, left)) return SZ_ERROR_READ;
            inputDone = left == 0;
        }
        if (state->dicPos == state->dicBufSize) state->dicPos = 0;
        const SizeT start = state->dicPos;
        const SizeT wanted = step < limit - produced ? step : limit - produced;
        const SizeT end = state->dicBufSize - start < wanted ? state->dicBufSize : start + wanted;
        SizeT consumed = left;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        const SRes result =
            LzmaDec_DecodeToDic(state.get(), end, piece, &consumed, LZMA_FINISH_ANY, &status);
        piece += consumed;
        left -= static_cast<uint32_t>(consumed);
        const auto got = static_cast<uint32_t>(state->dicPos - start);
        if (got != 0) {
            if (!sink.Put(state->dic + start, got)) return SZ_ERROR_WRITE;
            produced += got;
        }
        if (result != SZ_OK) return result;
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
            if (inputDone) return SZ_ERROR_INPUT_EOF;
            continue;
        }
        // Done at the end marker, or with the output full; otherwise a piece is full.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK || produced == limit) break;
    }
    // The record is only accepted if every stream byte was used.
    while (left == 0 && !inputDone) {
        if (!input.Next(piece, left)) return SZ_ERROR_READ;
        inputDone = left == 0;
    }
    return left == 0 ? SZ_OK : kLzmaInputLeftOver;
}

}  // namespace decoding
}  // namespace sfx
