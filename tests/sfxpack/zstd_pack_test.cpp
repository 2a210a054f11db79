// The zstd records' packer: the frames it cuts, what each frame's header says, the bytes, which
// depend on the input and the level alone, and the stub's decoders reading them back.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "record/record.h"
#include "support/byte_pieces.h"

namespace sfx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data, uint32_t pieceSize, int level) {
    PieceSource source(data, pieceSize);
    CollectingSink sink;
    uint64_t packedLength = 0;
    const int result = PackZstdTo(source, sink, packedLength, level);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(packedLength, sink.bytes_.size());
    return sink.bytes_;
}

struct Frame {
    ZSTD_frameHeader header;
    Bytes content;
};

// The frames of a record's packed bytes, one after another, each decompressed on its own;
// empty when they are not standard frames back to back.
std::vector<Frame> Frames(const Bytes& packed) {
    std::vector<Frame> frames;
    for (size_t at = 0; at < packed.size();) {
        Frame frame;
        const size_t size = ZSTD_findFrameCompressedSize(packed.data() + at, packed.size() - at);
        if (ZSTD_isError(size) ||
            ZSTD_getFrameHeader(&frame.header, packed.data() + at, size) != 0 ||
            frame.header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
            return {};
        }
        frame.content.resize(frame.header.frameContentSize);
        const size_t got =
            ZSTD_decompress(frame.content.data(), frame.content.size(), packed.data() + at, size);
        if (ZSTD_isError(got) || got != frame.content.size()) return {};
        frames.push_back(std::move(frame));
        at += size;
    }
    return frames;
}

// The record of `packed` unpacked as the stub unpacks a file, in pieces; empty when it fails.
Bytes UnpackInPieces(const Bytes& data, const Bytes& packed) {
    Bytes record(kRecordHeaderSize);
    PutRecordHeader(record.data(), kMethodZstd, static_cast<uint32_t>(data.size()),
                    static_cast<uint32_t>(packed.size()));
    record.insert(record.end(), packed.begin(), packed.end());
    CMFile stream;
    if (!stream.Attach(record.data(), static_cast<uint32_t>(record.size()))) return {};
    CollectingSink sink;
    uint32_t produced = 0;
    const Result result =
        UnpackRecordTo(stream, 0, static_cast<uint32_t>(record.size()), sink, produced);
    EXPECT_EQ(result, kOk);
    EXPECT_EQ(produced, data.size());
    return sink.bytes_;
}

struct FrameCase {
    const char* name;
    uint32_t size;
    bool noise;
    int level;
};

class PackZstdToTest : public testing::TestWithParam<FrameCase> {};

// Frames of kZstdFrameSize but the last, each declaring its content size and carrying its
// checksum, without a dictionary, in a window no larger than its content, so of at most 8 MiB;
// together, the input. An input that ends on a frame's end has no empty frame behind it, and an
// empty one is one empty frame. The pieces the source gives do not change a byte.
TEST_P(PackZstdToTest, CutsTheInputInFramesTheStubTakesWhateverThePieces) {
    const FrameCase& c = GetParam();
    const Bytes data = MixedData(c.size, c.noise);
    const Bytes packed = Pack(data, 1u << 20, c.level);
    EXPECT_TRUE(Pack(data, 4093, c.level) == packed) << "the source's pieces changed the bytes";

    const std::vector<Frame> frames = Frames(packed);
    const size_t expected = std::max<size_t>(1, (c.size + kZstdFrameSize - 1) / kZstdFrameSize);
    ASSERT_EQ(frames.size(), expected);
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const ZSTD_frameHeader& header = frames[i].header;
        EXPECT_EQ(header.frameType, ZSTD_frame) << i;
        EXPECT_EQ(header.frameContentSize,
                  std::min<uint64_t>(kZstdFrameSize, c.size - i * uint64_t{kZstdFrameSize}))
            << i;
        EXPECT_EQ(header.checksumFlag, 1u) << i;
        EXPECT_EQ(header.dictID, 0u) << i;
        // The level's own window, or less: never more than the content needs.
        EXPECT_LE(header.windowSize, header.frameContentSize) << i;
        EXPECT_LE(header.windowSize, uint64_t{1} << kZstdMaxWindowLog) << i;
        joined.insert(joined.end(), frames[i].content.begin(), frames[i].content.end());
    }
    EXPECT_TRUE(joined == data);
    EXPECT_TRUE(UnpackInPieces(data, packed) == data);
    if (c.noise) {
        EXPECT_LE(packed.size(), data.size() + data.size() / 100 + 64);
    } else if (c.size >= 100000) {
        EXPECT_LT(packed.size(), data.size() * 3 / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackZstdToTest,
    testing::Values(FrameCase{"empty", 0, false, kZstdDefaultLevel},
                    FrameCase{"one byte", 1, false, kZstdDefaultLevel},
                    FrameCase{"words", 300000, false, kZstdDefaultLevel},
                    FrameCase{"words at the least level", 300000, false, kZstdLeastLevel},
                    FrameCase{"words at the most level", 300000, false, kZstdMostLevel},
                    FrameCase{"a frame less one", kZstdFrameSize - 1, false, 3},
                    FrameCase{"a frame", kZstdFrameSize, false, 3},
                    FrameCase{"a frame and one", kZstdFrameSize + 1, false, 3},
                    FrameCase{"two frames of noise and some", 2 * kZstdFrameSize + 12345, true, 3}),
    [](const testing::TestParamInfo<FrameCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// A whole record of a buffer is what the streamed packer makes at the default level, behind a
// header that names zstd, and the stub unpacks it whole.
TEST(PackRecord, AZstdRecordIsTheStreamedPackersFramesBehindItsHeader) {
    for (const uint32_t size : {0u, 5000u, 300000u}) {
        const Bytes data = MixedData(size);
        Bytes record;
        ASSERT_EQ(PackRecord(data.data(), size, kMethodZstd, record), 0) << size;
        ASSERT_GE(record.size(), kRecordHeaderSize);
        EXPECT_EQ(RecordMethod(record.data()), kMethodZstd);
        EXPECT_EQ(LoadUInt32LE(record.data() + kRecordMagicSize), size);
        EXPECT_EQ(LoadUInt32LE(record.data() + kRecordPackedLengthOffset),
                  record.size() - kRecordHeaderSize);
        EXPECT_TRUE(Bytes(record.begin() + kRecordHeaderSize, record.end()) ==
                    Pack(data, 65536, kZstdDefaultLevel))
            << size;
        CMFile stream;
        ASSERT_TRUE(stream.Attach(record.data(), static_cast<uint32_t>(record.size())));
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t length = 0;
        ASSERT_EQ(UnpackRecord(stream, bytes, length), kOk) << size;
        EXPECT_TRUE(Bytes(bytes.get(), bytes.get() + length) == data) << size;
    }
}

// A level out of range, a source that fails and a sink that refuses each stop the packing with
// its number, and nothing past a refusal reaches the sink.
TEST(PackZstdTo, ABadLevelASourceThatFailsOrASinkThatRefusesStopsIt) {
    const Bytes data = MixedData(kZstdFrameSize + 300000);
    for (const int level : {kZstdLeastLevel - 1, kZstdMostLevel + 1}) {
        PieceSource source(data, 4096);
        CollectingSink sink;
        uint64_t packedLength = 1;
        EXPECT_EQ(PackZstdTo(source, sink, packedLength, level), kZstdFailed) << level;
        EXPECT_EQ(packedLength, 0u);
        EXPECT_TRUE(sink.bytes_.empty());
    }
    for (const size_t failAt :
         {size_t{0}, size_t{100000}, size_t{kZstdFrameSize}, size_t{kZstdFrameSize} + 4096}) {
        PieceSource source(data, 4096);
        source.failAt = failAt;
        CollectingSink sink;
        uint64_t packedLength = 1;
        EXPECT_EQ(PackZstdTo(source, sink, packedLength, 1), kZstdSourceFailed) << failAt;
        EXPECT_EQ(packedLength, 0u);
    }
    for (const size_t refuseAfter : {size_t{0}, size_t{4}, size_t{50000}}) {
        PieceSource source(data, 4096);
        CollectingSink sink;
        sink.refuseAfter = refuseAfter;
        uint64_t packedLength = 1;
        EXPECT_EQ(PackZstdTo(source, sink, packedLength, 1), kZstdSinkRefused) << refuseAfter;
        EXPECT_EQ(packedLength, 0u);
        EXPECT_LE(sink.bytes_.size(), refuseAfter);
    }
}

}  // namespace
}  // namespace sfx
