// Packed-file records: golden records made outside our writer, round trips through it, and
// the ways a record can be wrong.
#include "record/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "support/byte_pieces.h"
#include "support/test_files.h"
#include "support/zstd_frames.h"

namespace sfx {
namespace {

using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::kStoredHello;
using testing_support::ZstdFrames;
using testing_support::ZstdRecord;
using testing_support::ZstdRecordOf;

Bytes Record(const char* magic, uint32_t unpacked, const Bytes& packed) {
    Bytes out(magic, magic + 16);
    AppendU32(out, unpacked);
    AppendU32(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

struct Unpacked {
    Result result;
    std::string text;
    bool bytesCleared;
};

Unpacked Unpack(Bytes record) {
    CMFile stream;
    if (!record.empty()) stream.Attach(record.data(), static_cast<uint32_t>(record.size()));
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[1]);
    uint32_t length = 0xDEAD;
    const Result result = UnpackRecord(stream, bytes, length);
    Unpacked out{result, "", !bytes};
    if (result == kOk) out.text.assign(reinterpret_cast<char*>(bytes.get()), length);
    return out;
}

// The text below as a raw LZMA1 stream from another encoder (liblzma), properties
// 5D 00 00 00 01 and an end marker.
const char kLzmaText[] = "sfxstub packs files. sfxstub packs files again and again and again.";
const Bytes kLzmaWithEndMarker = {0x5D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x39, 0x99, 0x8b, 0x78, 0x00,
                                  0x27, 0xe8, 0xec, 0x2d, 0x02, 0x10, 0x1e, 0x5f, 0x02, 0xfe, 0x53,
                                  0xe7, 0xeb, 0x56, 0x70, 0x31, 0x9e, 0x45, 0xb0, 0x89, 0xf6, 0xbc,
                                  0xa0, 0xff, 0x44, 0xc9, 0x49, 0x77, 0x3f, 0x82, 0xc5, 0x34, 0x25,
                                  0x15, 0x2c, 0xff, 0xff, 0xf8, 0xb3, 0xa0, 0x00};

TEST(UnpackRecord, GoldenZlibRecord) {
    const Unpacked out = Unpack(Record(kRecordMagicZlib, 5, kStoredHello));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, "hello");
}

// "hello" as the zstd command-line tool packs a file: one frame, its content size in one
// byte (single segment), one raw block and the content checksum.
const Bytes kZstdHello = {0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x05, 0x29, 0x00, 0x00,
                          0x68, 0x65, 0x6c, 0x6c, 0x6f, 0xa3, 0x6d, 0x9f, 0x88};

TEST(UnpackRecord, GoldenZstdRecord) {
    const Unpacked out = Unpack(Record(kRecordMagicZstd, 5, kZstdHello));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, "hello");
}

TEST(UnpackRecord, ZstdRecordOfAnEmptyFileIsOneFrameOfNoContent) {
    const Bytes record = ZstdRecordOf(Bytes());
    const Unpacked out = Unpack(record);
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(RecordMethod(record.data()), kMethodZstd);
}

TEST(UnpackRecord, GoldenLzmaRecordWithEndMarkerStopsAtTheMarker) {
    const uint32_t size = sizeof(kLzmaText) - 1;
    const Unpacked out = Unpack(Record(kRecordMagicLzma, size + 100, kLzmaWithEndMarker));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, kLzmaText);
}

Bytes Packed(DataPacker& packer, const std::string& text) {
    Bytes packed(packer.MaxPackedSize(static_cast<uint32_t>(text.size())));
    uint32_t length = static_cast<uint32_t>(packed.size());
    EXPECT_EQ(packer.Compress(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), packed.data(), &length),
              0);
    packed.resize(length);
    return packed;
}

std::string SampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return text;
}

TEST(DataPackerZlib, CompressesAtLevel9AndRoundTrips) {
    DataPackerZlib zlib;
    const std::string text = SampleText();
    const Bytes packed = Packed(zlib, text);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0xDA);
    const Unpacked out =
        Unpack(Record(kRecordMagicZlib, static_cast<uint32_t>(text.size()), packed));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, text);
}

TEST(DataPackerLzma, DefaultPropertiesNoEndMarkerAndRoundTrip) {
    DataPackerLzma lzma;
    const std::string text = SampleText();
    const Bytes packed = Packed(lzma, text);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x00, 0x01}));
    const Unpacked out =
        Unpack(Record(kRecordMagicLzma, static_cast<uint32_t>(text.size()), packed));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, text);
}

TEST(DataPackerLzma, TargetOfFiveBytesOrLessIsRefusedUntouched) {
    DataPackerLzma lzma;
    uint8_t target[5] = {1, 2, 3, 4, 5};
    uint32_t length = 5;
    EXPECT_EQ(lzma.Compress(reinterpret_cast<const uint8_t*>("abc"), 3, target, &length), 234);
    EXPECT_EQ(Bytes(target, target + 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST(MaxPackedSize, BothMethods) {
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    EXPECT_EQ(zlib.MaxPackedSize(1000), 1013u);
    EXPECT_EQ(lzma.MaxPackedSize(1000), 17484u);
    EXPECT_EQ(zlib.MaxPackedSize(0), 12u);
    EXPECT_EQ(lzma.MaxPackedSize(0), 16384u);
}

// Records that are wrong in one way each, and the result that names it.
struct BadRecordCase {
    const char* name;
    Bytes (*make)();
    Result expected;
};

Bytes LzmaText() {
    return Packed(*std::make_unique<DataPackerLzma>(), SampleText());
}
uint32_t TextSize() {
    return static_cast<uint32_t>(SampleText().size());
}

const BadRecordCase kBadRecords[] = {
    {"sixteenth magic byte differs",
     [] {
         Bytes r = Record(kRecordMagicZlib, 5, kStoredHello);
         r[15] = '2';
         return r;
     },
     kBadData},
    {"shorter than the magic", [] { return Bytes(kRecordMagicZlib, kRecordMagicZlib + 10); },
     kBadData},
    {"empty stream", [] { return Bytes(); }, kBadData},
    {"zlib unpacked length one byte too small",
     [] { return Record(kRecordMagicZlib, 4, kStoredHello); }, kBadData},
    {"zlib Adler-32 damaged",
     [] {
         Bytes packed = kStoredHello;
         packed.back() ^= 1;
         return Record(kRecordMagicZlib, 5, packed);
     },
     kBadData},
    {"zlib stream cut short inside its data",
     [] {
         return Record(kRecordMagicZlib, 5, Bytes(kStoredHello.begin(), kStoredHello.end() - 6));
     },
     kBadData},
    {"record cut short inside its packed bytes",
     [] {
         Bytes r = Record(kRecordMagicZlib, 5, kStoredHello);
         r.resize(r.size() - 3);
         return r;
     },
     kErrorNotEnoughMemory},
    {"lzma unpacked length half the real one leaves input over",
     [] { return Record(kRecordMagicLzma, TextSize() / 2, LzmaText()); }, kBadData},
    {"lzma unpacked length one byte more than the real one runs out of input",
     [] { return Record(kRecordMagicLzma, TextSize() + 1, LzmaText()); }, kBadData},
    {"lzma with fewer than five packed bytes",
     [] {
         return Record(kRecordMagicLzma, 10, Bytes{0x5D, 0x00, 0x00});
     },
     kBadData},
    {"lzma with no packed bytes at all", [] { return Record(kRecordMagicLzma, 0, Bytes()); },
     kBadData},
    {"lzma with unsupported properties",
     [] {
         Bytes packed = LzmaText();
         packed[0] = 0xFF;
         return Record(kRecordMagicLzma, TextSize(), packed);
     },
     kBadData},
    {"lzma with the end marker and the exact length leaves the marker over",
     [] { return Record(kRecordMagicLzma, sizeof(kLzmaText) - 1, kLzmaWithEndMarker); }, kBadData},
    {"zstd unpacked length one byte too small",
     [] { return Record(kRecordMagicZstd, 4, kZstdHello); }, kBadData},
    {"zstd unpacked length one byte too large",
     [] { return Record(kRecordMagicZstd, 6, kZstdHello); }, kBadData},
    {"zstd content checksum damaged",
     [] {
         Bytes packed = kZstdHello;
         packed.back() ^= 1;
         return Record(kRecordMagicZstd, 5, packed);
     },
     kBadData},
    {"zstd content byte changed in a packed block",
     [] {
         const std::string text = SampleText();
         Bytes packed = ZstdFrames(Bytes(text.begin(), text.end()));
         packed[packed.size() / 2] ^= 0x10;
         return Record(kRecordMagicZstd, TextSize(), packed);
     },
     kBadData},
    {"zstd frame cut short inside its block",
     [] { return Record(kRecordMagicZstd, 5, Bytes(kZstdHello.begin(), kZstdHello.end() - 6)); },
     kBadData},
    {"zstd frame cut short before its checksum",
     [] { return Record(kRecordMagicZstd, 5, Bytes(kZstdHello.begin(), kZstdHello.end() - 4)); },
     kBadData},
    {"zstd record of no frames at all", [] { return Record(kRecordMagicZstd, 0, Bytes()); },
     kBadData},
    {"zstd record cut short inside its packed bytes",
     [] {
         Bytes r = Record(kRecordMagicZstd, 5, kZstdHello);
         r.resize(r.size() - 3);
         return r;
     },
     kErrorNotEnoughMemory},
};

class BadRecordTest : public testing::TestWithParam<BadRecordCase> {};

TEST_P(BadRecordTest, FailsWithItsCodeAndReturnsNothing) {
    const Unpacked out = Unpack(GetParam().make());
    EXPECT_EQ(out.result, GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadRecordTest, testing::ValuesIn(kBadRecords));

TEST(UnpackRecord, ZlibUnpackedLengthLargerThanRealGivesTheRealLength) {
    const Unpacked out = Unpack(Record(kRecordMagicZlib, 50, kStoredHello));
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.text, "hello");
}

TEST(UnpackRecord, BytesOutputIsClearedOnceTheMagicMatched) {
    EXPECT_TRUE(Unpack(Record(kRecordMagicZlib, 4, kStoredHello)).bytesCleared);
    Bytes unknown = Record(kRecordMagicZlib, 5, kStoredHello);
    unknown[0] = 'X';
    EXPECT_FALSE(Unpack(unknown).bytesCleared);
}

TEST(UnpackRecord, ReadsFromTheStartWhereverTheStreamStands) {
    Bytes record = Record(kRecordMagicZlib, 5, kStoredHello);
    record.resize(record.size() + 48, 0xAB);  // a signature block behind it is ignored
    CMFile stream;
    ASSERT_TRUE(stream.Attach(record.data(), static_cast<uint32_t>(record.size())));
    stream.Seek(30, kSeekStart);
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    ASSERT_EQ(UnpackRecord(stream, bytes, length), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), length), "hello");
}

struct Streamed {
    Result result;
    Bytes bytes;
    uint32_t produced;
};

// The record at `start` of `file` (the rest is other bytes), unpacked in pieces.
Streamed UnpackInPieces(Bytes file, uint32_t start, uint32_t length, uint32_t pieceSize,
                        size_t refuseAfter = SIZE_MAX) {
    CMFile stream;
    if (!file.empty()) stream.Attach(file.data(), static_cast<uint32_t>(file.size()));
    CollectingSink sink;
    sink.refuseAfter = refuseAfter;
    uint32_t produced = 0xDEAD;
    const Result result = UnpackRecordTo(stream, start, length, sink, produced, pieceSize);
    return {result, sink.bytes_, produced};
}

struct PieceCase {
    int method;
    uint32_t size;       // unpacked bytes
    uint32_t pieceSize;  // of UnpackRecordTo's buffers
};

class UnpackInPiecesTest : public testing::TestWithParam<PieceCase> {};

// A record of `data` by `method`; a zstd record in frames of 64 KiB, so that the frames'
// boundaries fall inside the pieces too.
Bytes MakeRecord(const Bytes& data, int method) {
    if (method == kMethodZstd) return ZstdRecordOf(data, 64 * 1024);
    Bytes record;
    EXPECT_EQ(PackRecord(data.data(), static_cast<uint32_t>(data.size()), method, record), 0);
    return record;
}

TEST_P(UnpackInPiecesTest, GivesTheBytesUnpackRecordGivesAcrossEveryBoundary) {
    const PieceCase& c = GetParam();
    const Bytes data = MixedData(c.size);
    Bytes record = MakeRecord(data, c.method);
    // Behind the record its signature block, in front of it other bytes of the file.
    Bytes file(100 + record.size() + kRawBlockSize, 0xAB);
    std::fill(file.begin(), file.begin() + 100, 'x');
    std::copy(record.begin(), record.end(), file.begin() + 100);

    CMFile whole;
    ASSERT_TRUE(whole.Attach(record.data(), static_cast<uint32_t>(record.size())));
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    ASSERT_EQ(UnpackRecord(whole, bytes, length), kOk);
    ASSERT_EQ(Bytes(bytes.get(), bytes.get() + length), data);

    const Streamed out = UnpackInPieces(
        file, 100, static_cast<uint32_t>(record.size()) + kRawBlockSize, c.pieceSize);
    EXPECT_EQ(out.result, kOk);
    EXPECT_EQ(out.produced, length);
    EXPECT_TRUE(out.bytes == data) << "method " << c.method << ", pieces of " << c.pieceSize;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackInPiecesTest,
    testing::Values(PieceCase{kMethodZlib, 3000, 1}, PieceCase{kMethodLzma, 3000, 1},
                    PieceCase{kMethodZlib, 200000, 7}, PieceCase{kMethodLzma, 200000, 7},
                    PieceCase{kMethodZlib, 200000, 4096}, PieceCase{kMethodLzma, 200000, 4096},
                    PieceCase{kMethodZstd, 3000, 1}, PieceCase{kMethodZstd, 200000, 7},
                    PieceCase{kMethodZstd, 200000, 4096},
                    // Larger than the stub's own buffers, packed and unpacked.
                    PieceCase{kMethodZlib, 3u << 20, kUnpackPieceSize},
                    PieceCase{kMethodLzma, 3u << 20, kUnpackPieceSize},
                    PieceCase{kMethodZstd, 3u << 20, kUnpackPieceSize}));

TEST(UnpackRecordTo, EveryBadRecordFailsWithTheCodeUnpackRecordGives) {
    for (const BadRecordCase& c : kBadRecords) {
        const Bytes record = c.make();
        for (const uint32_t pieceSize : {1u, 3u, kUnpackPieceSize}) {
            const Streamed out =
                UnpackInPieces(record, 0, static_cast<uint32_t>(record.size()), pieceSize);
            EXPECT_EQ(out.result, c.expected) << c.name << ", pieces of " << pieceSize;
        }
    }
    // A range that ends inside the packed bytes is a record cut short, whatever follows it.
    Bytes file = Record(kRecordMagicZlib, 5, kStoredHello);
    const auto cut = static_cast<uint32_t>(file.size() - 3);
    file.resize(file.size() + 100, 0);
    EXPECT_EQ(UnpackInPieces(file, 0, cut, 4).result, kErrorNotEnoughMemory);
    // A header cut short by the range: its missing bytes read as zeros, as UnpackRecord reads
    // them, so P is 0 and no stream follows.
    EXPECT_EQ(UnpackInPieces(file, 0, 20, 4).result, kBadData);
    EXPECT_EQ(UnpackInPieces(file, 0, 15, 4).result, kBadData);
}

TEST(UnpackRecordTo, ASinkThatRefusesStopsTheUnpacking) {
    const Bytes data = MixedData(100000);
    for (const int method : {kMethodZlib, kMethodLzma, kMethodZstd}) {
        const Bytes record = MakeRecord(data, method);
        const Streamed out =
            UnpackInPieces(record, 0, static_cast<uint32_t>(record.size()), 4096, 50000);
        EXPECT_EQ(out.result, kErrorWriteFault) << method;
        EXPECT_LE(out.bytes.size(), 50000u);
    }
}

TEST(UnpackRecordTo, ARangePastTheEndOfTheStreamReadsAsZeros) {
    // A stored block whose last bytes (part of the Adler-32) lie past the end: zeros there
    // make a bad check, and the record fails as bad data, not as a read that failed.
    Bytes file = Record(kRecordMagicZlib, 5, kStoredHello);
    const auto length = static_cast<uint32_t>(file.size());
    file.resize(file.size() - 2);
    EXPECT_EQ(UnpackInPieces(file, 0, length, 4).result, kBadData);
}

struct LzmaStreamCase {
    uint32_t size;
    uint32_t pieceSize;  // of the source's pieces
};

class PackLzmaToTest : public testing::TestWithParam<LzmaStreamCase> {};

// Streamed packing writes the bytes packing in one piece writes, whatever the pieces: packages
// made either way are the same, and the stub unpacks them alike.
TEST_P(PackLzmaToTest, GivesTheBytesOfPackingInOnePiece) {
    const LzmaStreamCase& c = GetParam();
    const Bytes data = MixedData(c.size);
    Bytes whole;
    ASSERT_EQ(PackRecord(data.data(), c.size, kMethodLzma, whole), 0);
    PieceSource source(data, c.pieceSize);
    CollectingSink sink;
    uint64_t packedLength = 0;
    ASSERT_EQ(PackLzmaTo(source, sink, packedLength), 0);
    EXPECT_EQ(packedLength, sink.bytes_.size());
    EXPECT_TRUE(Bytes(whole.begin() + kRecordHeaderSize, whole.end()) == sink.bytes_)
        << c.size << " bytes in pieces of " << c.pieceSize;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackLzmaToTest,
                         testing::Values(LzmaStreamCase{0, kUnpackPieceSize},
                                         LzmaStreamCase{1, kUnpackPieceSize},
                                         LzmaStreamCase{200000, 1}, LzmaStreamCase{200000, 4093},
                                         LzmaStreamCase{kUnpackPieceSize - 1, kUnpackPieceSize},
                                         LzmaStreamCase{kUnpackPieceSize + 1, kUnpackPieceSize},
                                         LzmaStreamCase{(3u << 20) + 5, 65537}));

struct LzmaSettingsCase {
    uint32_t size;
    uint32_t dictionarySize;  // the cap given
    uint32_t expected;        // what the property bytes name
    uint32_t fastBytes = 0;
    uint32_t cutValue = 0;
};

// A smaller dictionary, or one fitted to the input, or a search of longer matches, still makes
// a record that both of the stub's ways of unpacking read back whole; the property bytes name
// the dictionary it took.
TEST(PackLzmaTo, SmallerDictionariesMakeRecordsTheStubUnpacks) {
    const LzmaSettingsCase cases[] = {
        {0, 1u << 23, 1u << 16},
        {5000, 1u << 23, 1u << 16},
        {150000, 1u << 23, 3u << 16},
        {200000, 1u << 23, 2u << 17},
        {(3u << 20) + 5, 1u << 20, 1u << 20},
        {(3u << 20) + 5, 1u << 24, 1u << 22, 64, 32},
        {200000, 1u << 24, 2u << 17, 273, 8},
    };
    for (const LzmaSettingsCase& c : cases) {
        const Bytes data = MixedData(c.size);
        PieceSource source(data, 65537);
        CollectingSink sink;
        uint64_t packedLength = 0;
        LzmaSettings settings;
        settings.dictionarySize = c.dictionarySize;
        settings.inputSize = c.size;
        settings.fastBytes = c.fastBytes;
        settings.cutValue = c.cutValue;
        ASSERT_EQ(PackLzmaTo(source, sink, packedLength, settings), 0) << c.size;
        ASSERT_GE(sink.bytes_.size(), 5u);
        EXPECT_EQ(LoadUInt32LE(sink.bytes_.data() + 1), c.expected) << c.size;
        const Bytes record = Record(kRecordMagicLzma, c.size, sink.bytes_);
        const Unpacked whole = Unpack(record);
        EXPECT_EQ(whole.result, kOk) << c.size;
        EXPECT_TRUE(Bytes(whole.text.begin(), whole.text.end()) == data) << c.size;
        const Streamed pieces =
            UnpackInPieces(record, 0, static_cast<uint32_t>(record.size()), 4096);
        EXPECT_EQ(pieces.result, kOk) << c.size;
        EXPECT_TRUE(pieces.bytes == data) << c.size;
    }
}

// Bytes no packer can shrink.
Bytes RandomData(size_t size) {
    std::mt19937 random(11);
    Bytes data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    return data;
}

struct DeflateCase {
    const char* name;
    uint32_t size;
    bool random;  // noise only; else MixedData
};

class PackDeflateToTest : public testing::TestWithParam<DeflateCase> {};

// What the zlib packer makes, the stub's own decoders give back: whole (DataPackerZlib) and as
// a record read in pieces (UnpackRecordTo), across chunk boundaries and in any stretch of
// blocks. The bytes depend on the input alone, not on how the source cuts it.
TEST_P(PackDeflateToTest, TheStubsDecodersGiveBackTheInputAndRepackingGivesTheSameBytes) {
    const DeflateCase& c = GetParam();
    const Bytes data = c.random ? RandomData(c.size) : MixedData(c.size);
    Bytes packed[2];
    const uint32_t pieceSizes[2] = {kUnpackPieceSize, 4093};
    for (int i = 0; i < 2; ++i) {
        PieceSource source(data, pieceSizes[i]);
        CollectingSink sink;
        uint64_t packedLength = 0;
        ASSERT_EQ(PackDeflateTo(source, sink, packedLength), 0) << c.name;
        EXPECT_EQ(packedLength, sink.bytes_.size()) << c.name;
        packed[i] = sink.bytes_;
    }
    EXPECT_TRUE(packed[0] == packed[1]) << c.name << ": the source's pieces changed the bytes";

    // The stub's zlib format: a header, then Adler-32 at the end, which the decoder checks.
    ASSERT_GE(packed[0].size(), 6u);
    EXPECT_EQ(packed[0][0], 0x78);
    EXPECT_EQ((packed[0][0] * 256 + packed[0][1]) % 31, 0);
    Bytes whole(data.size() + 1);
    auto length = static_cast<uint32_t>(whole.size());
    DataPackerZlib zlib;
    ASSERT_EQ(zlib.Decompress(packed[0].data(), static_cast<uint32_t>(packed[0].size()),
                              whole.data(), &length),
              0)
        << c.name;
    whole.resize(length);
    EXPECT_TRUE(whole == data) << c.name;

    const Bytes record = Record(kRecordMagicZlib, c.size, packed[0]);
    const Streamed streamed =
        UnpackInPieces(record, 0, static_cast<uint32_t>(record.size()), 65536);
    ASSERT_EQ(streamed.result, kOk) << c.name;
    EXPECT_EQ(streamed.produced, c.size) << c.name;
    EXPECT_TRUE(streamed.bytes == data) << c.name;

    // Chunks are packed, not stored: noise grows by a few bytes a block, words shrink.
    if (c.random) {
        EXPECT_LE(packed[0].size(), data.size() + data.size() / 1000 + 64) << c.name;
    } else if (c.size >= 100000) {
        EXPECT_LT(packed[0].size(), data.size() * 3 / 4) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackDeflateToTest,
    testing::Values(DeflateCase{"empty", 0, false}, DeflateCase{"one byte", 1, false},
                    DeflateCase{"noise", 300000, true}, DeflateCase{"words", 300000, false},
                    DeflateCase{"a chunk less one", kDeflateChunkSize - 1, false},
                    DeflateCase{"a chunk", kDeflateChunkSize, false},
                    DeflateCase{"a chunk and one", kDeflateChunkSize + 1, false},
                    DeflateCase{"two chunks of noise", 2 * kDeflateChunkSize, true},
                    DeflateCase{"two chunks and some", 2 * kDeflateChunkSize + 12345, false},
                    DeflateCase{"noise, a chunk and one", kDeflateChunkSize + 1, true}),
    [](const testing::TestParamInfo<DeflateCase>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

struct StoppedPackingCase {
    const char* name;
    int (*pack)(ByteSource&, ByteSink&, uint64_t&);
    size_t size;
    std::vector<size_t> failAts;       // where the source fails
    std::vector<size_t> refuseAfters;  // where the sink refuses
    int sourceFailed;
    int sinkRefused;
};

// A source that fails or a sink that refuses stops either packer with its own number, and
// nothing past the refusal is given to the sink.
TEST(Packers, ASourceThatFailsOrASinkThatRefusesStopsThePacking) {
    const StoppedPackingCase cases[] = {
        {"LZMA",
         [](ByteSource& in, ByteSink& out, uint64_t& n) { return PackLzmaTo(in, out, n); },
         300000,
         {0, 100000},
         {0, 4, 50000},
         kLzmaSourceFailed,
         kLzmaSinkRefused},
        {"deflate",
         PackDeflateTo,
         kDeflateChunkSize + 300000,
         {0, 100000, kDeflateChunkSize + 4096},
         {0, 2, 50000},
         kDeflateSourceFailed,
         kDeflateSinkRefused},
    };
    for (const StoppedPackingCase& c : cases) {
        const Bytes data = MixedData(c.size);
        for (const size_t failAt : c.failAts) {
            PieceSource source(data, 4096);
            source.failAt = failAt;
            CollectingSink sink;
            uint64_t packedLength = 1;
            EXPECT_EQ(c.pack(source, sink, packedLength), c.sourceFailed)
                << c.name << " failing at " << failAt;
            EXPECT_EQ(packedLength, 0u) << c.name;
        }
        for (const size_t refuseAfter : c.refuseAfters) {
            PieceSource source(data, 4096);
            CollectingSink sink;
            sink.refuseAfter = refuseAfter;
            uint64_t packedLength = 1;
            EXPECT_EQ(c.pack(source, sink, packedLength), c.sinkRefused)
                << c.name << " refusing after " << refuseAfter;
            EXPECT_EQ(packedLength, 0u) << c.name;
            EXPECT_LE(sink.bytes_.size(), refuseAfter) << c.name;
        }
    }
}

struct WindowCase {
    const char* name;
    Bytes data;
    bool far;  // whether the full window could pay
};

// Noise with `stretch` put at `at`.
Bytes NoiseWith(size_t size, size_t at, const Bytes& stretch) {
    Bytes data = RandomData(size);
    std::copy(stretch.begin(), stretch.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    return data;
}

// The probe answers from the bytes alone, however they are handed over: yes when a sample (the
// first 64 KiB of every MiB) shrinks or a stretch recurs at any distance; no for noise, for a
// short last sample, and for compressible bytes that lie between the samples (matches the
// small window serves).
TEST(LzmaWindowProbe, TellsWhereNothingFarIsToBeFound) {
    const Bytes noise = RandomData(3u << 20);
    const Bytes earlyStretch(noise.begin() + 200000, noise.begin() + 200000 + (64u << 10));
    const WindowCase cases[] = {
        {"empty", Bytes(), false},
        {"noise", noise, false},
        {"noise and 100 bytes", RandomData((1u << 20) + 100), false},
        {"text", MixedData(3u << 20), true},
        {"text in the third sample only", NoiseWith(3u << 20, 2u << 20, MixedData(20000)), true},
        {"text between samples", NoiseWith(3u << 20, (1u << 20) + 100000, MixedData(200000)),
         false},
        {"zeros between samples", NoiseWith(3u << 20, (1u << 20) + 100000, Bytes(200000)), false},
        {"a stretch recurring 2 MiB on", NoiseWith(3u << 20, 2300000, earlyStretch), true},
    };
    for (const WindowCase& c : cases) {
        for (const size_t piece : {c.data.size(), size_t{4093}, size_t{1}}) {
            if (piece == 1 && c.data.size() > (1u << 20) + 100)
                continue;  // one slow case is enough
            LzmaWindowProbe probe;
            for (size_t at = 0; at < c.data.size() && !probe.Decided(); at += piece) {
                probe.Add(c.data.data() + at, std::min(piece, c.data.size() - at));
            }
            EXPECT_EQ(probe.NeedsFarWindow(), c.far) << c.name << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace sfx
