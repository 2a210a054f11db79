// zstd records' own rules: the frames found by their headers, and every way a record's frames
// can break a rule, each refused before or while unpacking, whole and in pieces.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "record/record.h"
#include "support/test_files.h"
#include "support/zstd_frames.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::HandFrame;
using testing_support::HandMadeFrame;
using testing_support::ZstdFrames;
using testing_support::ZstdRecord;

// The words run "frame 0 ", then "frame 36 " (2654435761 % 977 is 36), and so on. The product
// wraps at 32 bits for later i. The final resize cuts the last word so the size is exact, and
// Text(0) is empty.
Bytes Text(size_t size) {
    Bytes data;
    for (uint32_t i = 0; data.size() < size; ++i) {
        const std::string word = "frame " + std::to_string(i * 2654435761u % 977) + " ";
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

// Keeps the first size bytes; size must not exceed bytes.size().
Bytes Cut(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
}

// Starts from a default HandFrame and applies one change, so each case states only how its frame
// differs.
HandFrame With(const std::function<void(HandFrame&)>& change) {
    HandFrame frame;
    change(frame);
    return frame;
}

// A skippable frame: its magic, its length, and bytes any reader may pass over.
Bytes SkippableFrame() {
    return {0x50, 0x2A, 0x4D, 0x18, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'};
}

// whole is the result of UnpackRecord on the whole record. pieces is the result of UnpackRecordTo
// across the piece sizes.
struct Outcome {
    Result whole;
    Result pieces;
    Bytes bytes;      // what UnpackRecord gave
    size_t sunk = 0;  // what UnpackRecordTo gave its sink
};

// Put always returns true, so the sink never stops an unpack.
struct CollectingSink final : ByteSink {
    bool Put(const uint8_t* bytes, uint32_t count) override {
        got.insert(got.end(), bytes, bytes + count);
        return true;
    }
    Bytes got;
};

// record is taken by value, and both streams borrow its bytes for the whole call.
Outcome Unpack(Bytes record) {
    Outcome out;
    CMFile whole;
    whole.Attach(record.data(), static_cast<uint32_t>(record.size()));
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    out.whole = UnpackRecord(whole, bytes, length);
    // The bytes are kept only when the whole unpack succeeds. Otherwise out.bytes stays empty.
    if (out.whole == kOk) out.bytes.assign(bytes.get(), bytes.get() + length);
    // Pieces of 1 and 2 bytes too, which meet every boundary of the headers and blocks (small
    // records only); every size must decide alike.
    for (const uint32_t pieceSize : {4096u, 2u, 1u}) {
        // Records over 100000 bytes are unpacked with 4096-byte pieces only.
        if (pieceSize < 4096 && record.size() > 100000) break;
        CMFile stream;
        stream.Attach(record.data(), static_cast<uint32_t>(record.size()));
        CollectingSink sink;
        uint32_t produced = 0;
        Result result = UnpackRecordTo(stream, 0, static_cast<uint32_t>(record.size()), sink,
                                       produced, pieceSize);
        // A success whose bytes differ from the whole unpack's becomes ~kOk, which matches no
        // expected result. If the whole unpack failed, out.bytes is empty, so any success that
        // produced bytes is marked this way.
        if (result == kOk && sink.got != out.bytes) result = ~kOk;
        // pieces takes the 4096 result first, then any later result that differs from the one it
        // holds.
        if (pieceSize == 4096 || result != out.pieces) out.pieces = result;
        // sunk adds up the bytes every piece size gave its sink, so zero means none of them passed
        // on a byte.
        out.sunk += sink.got.size();
    }
    return out;
}

struct RuleCase {
    const char* name;
    std::function<Bytes()> make;  // the record
    Result expected;
    // Found by unpacking, not by the frames' headers: the sink may have had bytes by then.
    bool foundByDecoder = false;
};

// Several cases share these frames of 300000 bytes of Text, made by the library, so each change
// applies to the same known frames.
const Bytes kTwoFrames = ZstdFrames(Text(300000), 128 * 1024);

const RuleCase kRules[] = {
    // What a record may be.
    {"an empty file: one frame of content 0", [] { return ZstdRecord(0, ZstdFrames(Bytes())); },
     kOk},
    {"frames of the library, one after the other", [] { return ZstdRecord(300000, kTwoFrames); },
     kOk},
    {"an empty frame between two others",
     [] {
         // U is 10, the two kHello frames; the empty frame between them adds nothing.
         return ZstdRecord(
             10, Join({HandMadeFrame(kHello), HandMadeFrame(Bytes()), HandMadeFrame(kHello)}));
     },
     kOk},
    {"a window of exactly 8 MiB",
     [] {
         // singleSegment is false so the frame carries a window descriptor. In the zstd frame
         // format, 0x68 has exponent 13 and mantissa 0, so the window is 1 << (10 + 13), which is
         // 8 MiB, the largest window accepted.
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.singleSegment = false;
                                                f.windowDescriptor = 0x68;
                                            })));
     },
     kOk},
    {"a dictionary ID field that holds 0",
     [] {
         // The four-byte dictionary ID field is present but left at 0, and the frame is accepted.
         return ZstdRecord(
             5, HandMadeFrame(kHello, With([](HandFrame& f) { f.dictionaryBytes = 4; })));
     },
     kOk},
    {"a content size in two bytes (256 less) and in eight",
     [] {
         // U is 305, the sum of both frames. The format stores a two-byte content size as the size
         // minus 256.
         return ZstdRecord(
             300 + 5,
             Join({HandMadeFrame(Text(300), With([](HandFrame& f) { f.contentSizeBytes = 2; })),
                   HandMadeFrame(kHello, With([](HandFrame& f) { f.contentSizeBytes = 8; }))}));
     },
     kOk},
    // What it may not.
    {"no frame at all, U 0", [] { return ZstdRecord(0, Bytes()); }, kBadData},
    {"no frame at all, U 5", [] { return ZstdRecord(5, Bytes()); }, kBadData},
    {"cut short by its last byte",
     [] { return ZstdRecord(300000, Bytes(kTwoFrames.begin(), kTwoFrames.end() - 1)); }, kBadData},
    {"cut short inside a block header",
     [] { return ZstdRecord(5, Cut(HandMadeFrame(kHello), 10)); }, kBadData},
    {"a changed byte",
     [] {
         // A byte a third of the way in is flipped. The frame headers may still read well, so the
         // fault can surface only while decoding, after bytes have reached the sink.
         Bytes frames = kTwoFrames;
         frames[frames.size() / 3] ^= 0x01;
         return ZstdRecord(300000, frames);
     },
     kBadData, true},
    {"a window of 16 MiB",
     [] {
         // 0x70 has exponent 14, giving a 16 MiB window, twice the limit.
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.singleSegment = false;
                                                f.windowDescriptor = 0x70;
                                            })));
     },
     kBadData},
    {"a window of 8 MiB and an eighth",
     [] {
         // 0x69 keeps exponent 13 and adds mantissa 1, an eighth of 8 MiB, so the window is just
         // over the limit.
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.singleSegment = false;
                                                f.windowDescriptor = 0x69;
                                            })));
     },
     kBadData},
    {"a single segment of 8 MiB and one byte (its window is its content)",
     [] { return ZstdRecord((8u << 20) + 1, HandMadeFrame(Text((8u << 20) + 1))); }, kBadData},
    {"content sizes that sum to one byte more than U",
     [] { return ZstdRecord(299999, kTwoFrames); }, kBadData},
    {"content sizes that sum to one byte less than U",
     [] { return ZstdRecord(300001, kTwoFrames); }, kBadData},
    {"a frame that declares more than its blocks give",
     [] {
         // The frame claims 6 bytes but its blocks give the 5 of kHello.
         return ZstdRecord(6, HandMadeFrame(kHello, With([](HandFrame& f) { f.contentSize = 6; })));
     },
     kBadData, true},
    {"a frame that declares less than its blocks give",
     [] {
         return ZstdRecord(4, HandMadeFrame(kHello, With([](HandFrame& f) { f.contentSize = 4; })));
     },
     kBadData, true},
    {"a zero byte after the last frame",
     [] {
         // Nothing may follow the last frame, not even one zero byte.
         return ZstdRecord(300000, Join({kTwoFrames, Bytes{0}}));
     },
     kBadData},
    {"a skippable frame after the last frame",
     [] {
         // A skippable frame is refused after the frames even though any reader may pass over it;
         // the next case refuses one at the start.
         return ZstdRecord(300000, Join({kTwoFrames, SkippableFrame()}));
     },
     kBadData},
    {"a skippable frame first",
     [] {
         return ZstdRecord(5, Join({SkippableFrame(), HandMadeFrame(kHello)}));
     },
     kBadData},
    {"a legacy frame's magic",
     [] {
         return ZstdRecord(5,
                           HandMadeFrame(kHello, With([](HandFrame& f) { f.magic = 0xFD2FB527; })));
     },
     kBadData},
    {"a dictionary ID",
     [] {
         // A nonzero dictionary ID is refused, while the zero held in the case above is accepted.
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.dictionaryBytes = 4;
                                                f.dictionary = 0x12345678;
                                            })));
     },
     kBadData},
    {"a one-byte dictionary ID",
     [] {
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.dictionaryBytes = 1;
                                                f.dictionary = 7;
                                            })));
     },
     kBadData},
    {"no content size",
     [] {
         // A frame with no content size field, which can't be checked against U.
         return ZstdRecord(5, HandMadeFrame(kHello, With([](HandFrame& f) {
                                                f.singleSegment = false;
                                                f.contentSizeBytes = 0;
                                            })));
     },
     kBadData},
    {"the reserved bit",
     [] {
         return ZstdRecord(5,
                           HandMadeFrame(kHello, With([](HandFrame& f) { f.extraBits = 0x08; })));
     },
     kBadData},
    {"the unused bit",
     [] {
         return ZstdRecord(5,
                           HandMadeFrame(kHello, With([](HandFrame& f) { f.extraBits = 0x10; })));
     },
     kBadData},
    {"a block of the reserved type",
     [] {
         return ZstdRecord(
             5, HandMadeFrame(kHello, With([](HandFrame& f) { f.reservedBlock = true; })));
     },
     kBadData},
    {"a block of more than 128 KiB",
     [] {
         // One raw block of 128 KiB + 1 bytes, in a frame of that size.
         const uint32_t size = 128 * 1024 + 1;
         // The frame ends up with one raw block. Its last three bytes give way to a 3-byte block
         // header built on the next line.
         Bytes frame = HandMadeFrame(Bytes());
         frame.resize(frame.size() - 3);
         // The header holds the size above bit 3, and bit 0 marks the last block; type 0 is raw.
         // Here 131073 << 3 | 1 is 1048585, one byte past the 128 KiB limit on a block.
         const uint32_t header = size << 3 | 1;
         frame.push_back(static_cast<uint8_t>(header));
         frame.push_back(static_cast<uint8_t>(header >> 8));
         frame.push_back(static_cast<uint8_t>(header >> 16));
         frame[5] = static_cast<uint8_t>(size);  // the 4-byte content size
         frame[6] = static_cast<uint8_t>(size >> 8);
         frame[7] = static_cast<uint8_t>(size >> 16);
         // The block's content follows its header, so the block itself is whole and well formed;
         // only its size breaks the rule.
         const Bytes content = Text(size);
         frame.insert(frame.end(), content.begin(), content.end());
         return ZstdRecord(size, frame);
     },
     kBadData},
    {"an empty compressed block in a frame of no content",
     [] {
         return ZstdRecord(0, Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x00, 0x05, 0x00, 0x00, 0x99,
                                    0xe9, 0xd8, 0x51});
     },
     kBadData},
    {"empty blocks before the last, raw and RLE",
     [] {
         return ZstdRecord(0, testing_support::FromHex(
                                  "28b52ffd24000000000000000000000200006000000000000000000000000000"
                                  "0000000000000000000000000000000000000000000000000000000000000000"
                                  "000000000000000000000000000000000000000000000001000099e9d851"));
     },
     kBadData},
    {"a second frame cut short",
     [] {
         const Bytes frame = HandMadeFrame(kHello);
         // The second frame lacks its last byte; U is 10, what two whole frames would give.
         return ZstdRecord(10, Join({frame, Cut(frame, frame.size() - 1)}));
     },
     kBadData},
};

class ZstdRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(ZstdRuleTest, WholeAndInPiecesAlike) {
    const Outcome out = Unpack(GetParam().make());
    EXPECT_EQ(out.whole, GetParam().expected) << GetParam().name;
    EXPECT_EQ(out.pieces, GetParam().expected) << GetParam().name;
    // Cases not found by the decoder must be refused before any piece size gives its sink a byte.
    if (GetParam().expected != kOk && !GetParam().foundByDecoder) {
        EXPECT_EQ(out.sunk, 0u) << GetParam().name << ": refused only after unpacking";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZstdRuleTest, testing::ValuesIn(kRules));

struct FrameList final : ZstdFrameVisitor {
    // Keeps each frame in the order the walk reports it.
    void Frame(const ZstdFrame& frame) override { frames.push_back(frame); }
    std::vector<ZstdFrame> frames;
};

TEST(WalkZstdFrames, FindsTheFramesWhereTheLibraryFindsThem) {
    const Bytes data = Text(1000000);
    // 1000000 bytes in frames of 300000 make 4 frames; the last holds 100000.
    const Bytes frames = ZstdFrames(data, 300000, 5);
    const Bytes record = ZstdRecord(static_cast<uint32_t>(data.size()), frames);
    CMFile stream;
    stream.Attach(const_cast<uint8_t*>(record.data()), static_cast<uint32_t>(record.size()));
    // The reader starts at kRecordHeaderSize, so the frame offsets count from the first frame,
    // which sits at 0.
    RangeReader reader(stream, kRecordHeaderSize, static_cast<uint32_t>(frames.size()));
    FrameList found;
    ASSERT_EQ(WalkZstdFrames(reader, static_cast<uint32_t>(frames.size()),
                             static_cast<uint32_t>(data.size()), &found),
              kOk);
    ASSERT_EQ(found.frames.size(), 4u);
    uint32_t offset = 0;
    for (size_t i = 0; i < found.frames.size(); ++i) {
        const ZstdFrame& frame = found.frames[i];
        const uint8_t* at = frames.data() + offset;
        const size_t left = frames.size() - offset;
        EXPECT_EQ(frame.offset, offset);
        // Length and content size must equal what the zstd library reads from the same bytes.
        EXPECT_EQ(frame.length, ZSTD_findFrameCompressedSize(at, left));
        EXPECT_EQ(frame.contentSize, ZSTD_getFrameContentSize(at, left));
        // outputOffset counts the content of the frames before this one, i * 300000.
        EXPECT_EQ(frame.outputOffset, i * 300000);
        EXPECT_TRUE(frame.checksum);
        EXPECT_LE(frame.window, 1u << kZstdMaxWindowLog);
        // Advancing by this frame's length puts offset where the next frame must begin.
        offset += frame.length;
        // Each run of whole frames unpacks on its own to its part of the data.
        CollectingSink sink;
        uint32_t produced = 0;
        // The frame is unpacked alone, from its place in the stream, in 4096-byte pieces.
        ASSERT_EQ(UnpackZstdFramesTo(stream, kRecordHeaderSize + frame.offset, frame.length,
                                     frame.contentSize, sink, produced, 4096),
                  kOk);
        EXPECT_TRUE(sink.got == Bytes(data.begin() + frame.outputOffset,
                                      data.begin() + frame.outputOffset + frame.contentSize));
    }
    // A run that does not give the size it is said to: refused.
    CollectingSink sink;
    uint32_t produced = 0;
    // The first frame gives 300000 bytes but is said to give 299999, so it is refused.
    EXPECT_EQ(UnpackZstdFramesTo(stream, kRecordHeaderSize, found.frames[0].length, 299999, sink,
                                 produced),
              kBadData);
}

}  // namespace
}  // namespace sfx
