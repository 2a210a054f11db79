// Packed-file records: golden records made outside our writer, round trips through it, and
// the ways a record can be wrong.
#include "record/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_files.h"

namespace sfx {
namespace {

using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::kStoredHello;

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

}  // namespace
}  // namespace sfx
