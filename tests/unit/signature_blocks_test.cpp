// Finding the block that closes a file, and the MD5 and SHA-256 digests of the signed range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "support/core_testing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::Hex;
using testing_support::HexCase;
using testing_support::ScratchFolder;
using testing_support::Text;
using testing_support::ToBytes;

// Byte i is seed + i, wrapping modulo 256, so the seed tells which of several blocks a finder
// returned.
Bytes Signature40(uint8_t seed) {
    Bytes signature(40);
    for (int i = 0; i < 40; ++i) signature[i] = static_cast<uint8_t>(seed + i);
    return signature;
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
// Appends the characters' bytes, which is used for the 8-byte magic texts.
void Append(Bytes& out, const std::string& more) {
    Append(out, ToBytes(more));
}

// 40 signature bytes and an 8-byte magic make 48 bytes. That is why a block at the end is found at
// file.size() - 48, and why files under 48 bytes hold none.
Bytes RawBlock(uint8_t seed) {
    Bytes block = Signature40(seed);
    Append(block, std::string("QELSignd"));
    return block;
}

// A P-256 block with r || s and the key ID made of `seed`, and the version and reserved
// bytes given.
Bytes P256Block(uint8_t seed, uint8_t version = 1, const Bytes& reserved = Bytes(7, 0)) {
    // 72 bytes (the 64-byte signature and the 8-byte key ID, as the checks at the end of
    // FoundWhereARawBlockIsAndOnlyWhenWellFormed read them), one version byte, seven reserved
    // bytes and the 8-byte magic make 88 bytes. So Text(5) followed by this block puts a later
    // block at 93. The byte values step by 3 and wrap.
    Bytes block(72);
    for (int i = 0; i < 72; ++i) block[i] = static_cast<uint8_t>(seed + 3 * i);
    block.push_back(version);
    Append(block, reserved);
    Append(block, std::string("QELSigEC"));
    return block;
}

// The magic, 80 hex digits of Signature40(seed) and the magic again make 96 bytes. So a block
// placed after Text(5) followed by a hex block lands at 101.
Bytes HexBlock(uint8_t seed, bool lower = false) {
    return ToBytes("QELSignA" + Hex(Signature40(seed), lower ? HexCase::kLower : HexCase::kUpper) +
                   "QELSignA");
}

// The first 16 bytes of Signature40(seed), as 32 uppercase hex digits between two 8-byte magics,
// make a 48-byte block.
Bytes DigestBlock(uint8_t seed) {
    Bytes digest = Signature40(seed);
    digest.resize(16);
    return ToBytes("QEL_MD5a" + Hex(digest, HexCase::kUpper) + "QEL_MD5a");
}

// Holds a finder's outputs, prefilled with offset 0xFFFFFFFF and 0xEE bytes so tests can tell
// outputs that a failing finder left untouched.
struct Found {
    Result result;
    uint32_t offset;
    Bytes signature;
};

// An empty file leaves the stream unattached. The bytes are taken by value and outlive the finder
// call.
Found Find(Result (*finder)(CGenFile&, uint8_t*, uint32_t*), Bytes file) {
    CMFile stream;
    if (!file.empty()) stream.Attach(file.data(), static_cast<uint32_t>(file.size()));
    Found found{0, 0xFFFFFFFF, Bytes(40, 0xEE)};
    found.result = finder(stream, found.signature.data(), &found.offset);
    return found;
}

// A minimal PE image: headers, `body` bytes, a raw block, `padding` zero bytes and then a
// certificate table, whose offset the header records.
struct PeLayout {
    // `mz` holds the first two bytes and `optionalSize` the optional header size written into the
    // file header. `directories` is the directory count, and `padding` is the number of zero bytes
    // between the block and the table. `tableEntryZero` writes 0 as the table offset, `blockAtEnd`
    // appends a second raw block after the table, and `found` says whether the block before the
    // table must be found.
    const char* name;
    const char* mz = "MZ";
    uint16_t machine = 0x014C;
    uint16_t optionalSize = 224;
    uint32_t directories = 16;
    int padding = 0;
    bool tableEntryZero = false;
    bool blockAtEnd = false;
    bool found = true;
};

// The same with another block before the certificate table.
Bytes PeFileWith(const PeLayout& layout, const Bytes& block);

// Uses seed 7, so a found block reads back as Signature40(7).
Bytes PeFile(const PeLayout& layout) {
    return PeFileWith(layout, RawBlock(7));
}

// The header pointer at 0x3C leads to "PE\0\0" at 0x80, with the machine at +4 and the optional
// header size at +20; the optional header starts at +24. The code treats machines 0x8664 and
// 0x0200 as wide. Their directory count sits at 108 and their certificate entry at 144, against 92
// and 128 otherwise.
Bytes PeFileWith(const PeLayout& layout, const Bytes& block) {
    Bytes file(0x200, 0);
    file[0] = static_cast<uint8_t>(layout.mz[0]);
    file[1] = static_cast<uint8_t>(layout.mz[1]);
    const uint32_t header = 0x80;
    std::memcpy(&file[0x3C], &header, 4);
    std::memcpy(&file[header], "PE\0\0", 4);
    std::memcpy(&file[header + 4], &layout.machine, 2);
    std::memcpy(&file[header + 20], &layout.optionalSize, 2);
    const bool wide = layout.machine == 0x8664 || layout.machine == 0x0200;
    const uint32_t optional = header + 24;
    std::memcpy(&file[optional + (wide ? 108 : 92)], &layout.directories, 4);
    // Fills with 0x90 up to 0x300, so the block always starts at 0x300.
    file.resize(0x300, 0x90);  // code
    Append(file, block);
    file.resize(file.size() + layout.padding, 0);
    // The table starts right after the block and padding, and this offset is written into the
    // certificate entry. tableEntryZero writes 0 instead.
    const uint32_t table = layout.tableEntryZero ? 0 : static_cast<uint32_t>(file.size());
    std::memcpy(&file[optional + (wide ? 144 : 128)], &table, 4);
    // Eight bytes that stand for the certificate table.
    Append(file, Bytes{0x30, 0x82, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44});  // the table
    if (layout.blockAtEnd) Append(file, RawBlock(9));
    return file;
}

class RawBeforeCertificatesTest : public testing::TestWithParam<PeLayout> {};

// A block is found at 0x300 with seed 7. Otherwise kBadSignature is returned and the offset is
// left at its prefilled 0xFFFFFFFF.
TEST_P(RawBeforeCertificatesTest, FindsTheBlockOnlyWhereTheHeadersLeadToIt) {
    const PeLayout& layout = GetParam();
    const Found found = Find(FindRawSignatureBlock, PeFile(layout));
    if (!layout.found) {
        EXPECT_EQ(found.result, kBadSignature) << layout.name;
        EXPECT_EQ(found.offset, 0xFFFFFFFFu) << "outputs untouched";
        return;
    }
    ASSERT_EQ(found.result, kOk) << layout.name;
    EXPECT_EQ(found.offset, 0x300u);
    EXPECT_EQ(found.signature, Signature40(7));
}

// Up to seven zero bytes may stand between the block and the table, but eight may not. "ZM" is
// accepted and "NE" is not. A 64-bit image with a 240-byte optional header is read. An optional
// header size of 95, three directories, or a zero table entry all yield no block.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawBeforeCertificatesTest,
    testing::Values(PeLayout{"no padding"}, PeLayout{"seven zero bytes", "MZ", 0x14C, 224, 16, 7},
                    PeLayout{"eight zero bytes", "MZ", 0x14C, 224, 16, 8, false, false, false},
                    PeLayout{"ZM", "ZM"},
                    PeLayout{"NE", "NE", 0x14C, 224, 16, 0, false, false, false},
                    PeLayout{"64-bit x64", "MZ", 0x8664, 240, 16, 3},
                    PeLayout{"64-bit 0x0200", "MZ", 0x0200, 240, 16},
                    PeLayout{"optional header under 96", "MZ", 0x14C, 95, 16, 0, false, false,
                             false},
                    PeLayout{"three directories", "MZ", 0x14C, 224, 3, 0, false, false, false},
                    PeLayout{"zero table entry", "MZ", 0x14C, 224, 16, 0, true, false, false}));

// The second raw block, seed 9, is the one that ends the file, and it is taken over the one before
// the table.
TEST(FindRawSignatureBlock, BlockAtTheEndWinsOverACertificateTable) {
    PeLayout layout{"both"};
    layout.blockAtEnd = true;
    const Bytes file = PeFile(layout);
    const Found found = Find(FindRawSignatureBlock, file);
    ASSERT_EQ(found.result, kOk);
    EXPECT_EQ(found.offset, file.size() - 48);
    EXPECT_EQ(found.signature, Signature40(9));
}

// A bare 48-byte block is found as the whole file. One byte fewer, or no bytes, yield none.
TEST(FindRawSignatureBlock, FilesShorterThan48BytesHaveNone) {
    Bytes file = RawBlock(1);
    EXPECT_EQ(Find(FindRawSignatureBlock, file).result, kOk);
    file.erase(file.begin());
    EXPECT_EQ(Find(FindRawSignatureBlock, file).result, kBadSignature);
    EXPECT_EQ(Find(FindRawSignatureBlock, Bytes()).result, kBadSignature);
}

TEST(FindRawSignatureBlock, HeaderOffsetsBeyondTheFileAreNoBlock) {
    PeLayout layout{"far header"};
    Bytes file = PeFile(layout);
    // A header pointer far beyond the file's end must give no block.
    const uint32_t far = 0xFFFFFFF0;
    std::memcpy(&file[0x3C], &far, 4);
    EXPECT_EQ(Find(FindRawSignatureBlock, file).result, kBadSignature);
}

// The same untouched-output markers as Found, with room for the 8-byte key ID.
struct FoundP256 {
    Result result = kBadSignature;
    uint32_t offset = 0xFFFFFFFF;
    Bytes signature = Bytes(64, 0xEE);
    Bytes keyId = Bytes(8, 0xEE);
};

FoundP256 FindP256(Bytes file) {
    CMFile stream;
    if (!file.empty()) stream.Attach(file.data(), static_cast<uint32_t>(file.size()));
    FoundP256 found;
    found.result =
        FindP256SignatureBlock(stream, found.signature.data(), found.keyId.data(), &found.offset);
    return found;
}

// Takes the file by value, so each case gets its own copy with the block appended.
Bytes WithP256(Bytes file, const Bytes& block) {
    Append(file, block);
    return file;
}

// Where a P-256 block is found, and where it is not: as a raw block, at the end or before a
// certificate table, and only with version 1 and zero reserved bytes.
TEST(FindP256SignatureBlock, FoundWhereARawBlockIsAndOnlyWhenWellFormed) {
    PeLayout seven{"seven zero bytes"};
    seven.padding = 7;
    PeLayout eight{"eight zero bytes"};
    eight.padding = 8;
    // A 64-bit layout with three zero bytes of padding.
    PeLayout wide{"64-bit", "MZ", 0x8664, 240, 16, 3};
    // One reserved byte set, either the last or the first, must each make the block count as
    // malformed.
    Bytes reservedSet(7, 0);
    reservedSet[6] = 1;
    Bytes firstReservedSet(7, 0);
    firstReservedSet[0] = 0x80;
    // With its first byte gone, the 87 bytes cannot hold a whole block as the file.
    Bytes oneShort = P256Block(5);
    oneShort.erase(oneShort.begin());
    struct Case {
        const char* name;
        Bytes file;
        uint32_t offset;  // 0xFFFFFFFF: no block
    };
    const Case cases[] = {
        {"at the end of a file", WithP256(Text(10), P256Block(5)), 10},
        {"the whole file", P256Block(5), 0},
        {"one byte short", oneShort, 0xFFFFFFFF},
        {"empty file", Bytes(), 0xFFFFFFFF},
        {"before a certificate table", PeFileWith(PeLayout{"none"}, P256Block(5)), 0x300},
        {"before a table, seven zero bytes between", PeFileWith(seven, P256Block(5)), 0x300},
        {"before a table, eight zero bytes between", PeFileWith(eight, P256Block(5)), 0xFFFFFFFF},
        {"before the table of a 64-bit image", PeFileWith(wide, P256Block(5)), 0x300},
        {"version 0", WithP256(Text(10), P256Block(5, 0)), 0xFFFFFFFF},
        {"version 2", WithP256(Text(10), P256Block(5, 2)), 0xFFFFFFFF},
        {"last reserved byte set", WithP256(Text(10), P256Block(5, 1, reservedSet)), 0xFFFFFFFF},
        {"first reserved byte set", WithP256(Text(10), P256Block(5, 1, firstReservedSet)),
         0xFFFFFFFF},
        {"version 2 before a table", PeFileWith(seven, P256Block(5, 2)), 0xFFFFFFFF},
        {"a raw block's magic", WithP256(Text(100), RawBlock(5)), 0xFFFFFFFF},
    };
    // The expected outputs: the first 64 bytes are the signature, and the next 8 are the key ID.
    const Bytes block = P256Block(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FoundP256 found = FindP256(c.file);
        // No block found also means no output is written.
        if (c.offset == 0xFFFFFFFF) {
            EXPECT_EQ(found.result, kBadSignature);
            EXPECT_EQ(found.offset, 0xFFFFFFFFu) << "outputs untouched";
            EXPECT_EQ(found.keyId, Bytes(8, 0xEE)) << "outputs untouched";
            continue;
        }
        ASSERT_EQ(found.result, kOk);
        EXPECT_EQ(found.offset, c.offset);
        EXPECT_EQ(found.signature, Bytes(block.begin(), block.begin() + 64));
        EXPECT_EQ(found.keyId, Bytes(block.begin() + 64, block.begin() + 72));
    }
}

TEST(FindHexSignatureBlock, FoundWithAnythingUpTo99BytesBehind) {
    // Up to 99 trailing bytes still find the block at 30, while 100 do not.
    for (const size_t tail : {size_t{0}, size_t{2}, size_t{99}, size_t{100}}) {
        Bytes file = Text(30);
        Append(file, HexBlock(3));
        file.resize(file.size() + tail, '\n');
        const Found found = Find(FindHexSignatureBlock, file);
        if (tail <= 99) {
            ASSERT_EQ(found.result, kOk) << tail;
            EXPECT_EQ(found.offset, 30u);
            EXPECT_EQ(found.signature, Signature40(3));
        } else {
            EXPECT_EQ(found.result, kBadSignature) << tail;
        }
    }
}

TEST(FindHexSignatureBlock, HexDigitsInEitherCase) {
    // Lowercase digits of bytes starting at 0xA0 must read back the same as uppercase ones.
    Bytes file = Text(1);
    Append(file, HexBlock(0xA0, true));
    const Found found = Find(FindHexSignatureBlock, file);
    ASSERT_EQ(found.result, kOk);
    EXPECT_EQ(found.signature, Signature40(0xA0));
}

TEST(FindHexSignatureBlock, BackToBackBlocksTheThirdMatchRule) {
    // Two 96-byte blocks after 20 bytes of text start at 20 and at 116.
    for (const size_t tail : {size_t{0}, size_t{3}, size_t{4}}) {
        Bytes file = Text(20);
        Append(file, HexBlock(1));
        Append(file, HexBlock(2));
        file.resize(file.size() + tail, ' ');
        const Found found = Find(FindHexSignatureBlock, file);
        ASSERT_EQ(found.result, kOk);
        // With at most 3 bytes behind, the earlier block's closing magic is still in the
        // window as the third match, and the earlier block is taken.
        EXPECT_EQ(found.offset, tail <= 3 ? 20u : 116u) << tail;
        EXPECT_EQ(found.signature, Signature40(tail <= 3 ? 1 : 2));
    }
}

TEST(FindHexSignatureBlock, BadPairsReadAsStrtoulReadsThem) {
    std::string hex = Hex(Signature40(0), HexCase::kUpper);
    hex.replace(0, 2, "G1");  // nothing valid: 0
    hex.replace(2, 2, "1G");  // valid leading part: 1
    hex.replace(4, 2, " f");  // leading blank skipped: 15
    hex.replace(6, 2, "-1");  // negated: low 8 bits of -1
    // Only the first four pairs are altered; the remaining 36 pairs still read as Signature40(0).
    Bytes file = ToBytes("QELSignA" + hex + "QELSignA");
    const Found found = Find(FindHexSignatureBlock, file);
    ASSERT_EQ(found.result, kOk);
    EXPECT_EQ(found.signature[0], 0);
    EXPECT_EQ(found.signature[1], 1);
    EXPECT_EQ(found.signature[2], 15);
    EXPECT_EQ(found.signature[3], 0xFF);
}

TEST(FindHexSignatureBlock, NoBlockCases) {
    // A lone magic with nothing around it holds no block.
    EXPECT_EQ(Find(FindHexSignatureBlock, ToBytes("QELSignA")).result, kBadSignature);
    // The closing magic stands too early for a whole block in front of it.
    Bytes cut = HexBlock(1);
    cut.erase(cut.begin());
    EXPECT_EQ(Find(FindHexSignatureBlock, cut).result, kBadSignature);
    // The opening magic is damaged.
    Bytes damaged = HexBlock(1);
    damaged[0] = 'q';
    EXPECT_EQ(Find(FindHexSignatureBlock, damaged).result, kBadSignature);
}

// The block sits after 10 bytes of text, with a line end after it.
TEST(FindDigestBlock, FoundNearTheEndWithItsDigest) {
    Bytes file = Text(10);
    Append(file, DigestBlock(5));
    Append(file, std::string("\r\n"));
    const Found found = Find(FindDigestBlock, file);
    ASSERT_EQ(found.result, kOk);
    EXPECT_EQ(found.offset, 10u);
    Bytes digest = Signature40(5);
    digest.resize(16);
    EXPECT_EQ(Bytes(found.signature.begin(), found.signature.begin() + 16), digest);
    // The remaining 24 bytes keep the 0xEE fill.
    EXPECT_EQ(found.signature[16], 0xEE) << "only 16 bytes are written";
}

TEST(FindDigestBlock, ClosingMagicBefore40IsNoBlock) {
    // Dropping the first byte moves the closing magic from 40 to 39.
    Bytes block = DigestBlock(5);
    block.erase(block.begin(), block.begin() + 1);
    EXPECT_EQ(Find(FindDigestBlock, block).result, kBadSignature);
}

// A raw block that ends the file is taken at 101, after Text(5) and a 96-byte hex block. A hex
// block wins over a digest block behind it. A well-formed P-256 block behind a hex block is found
// first. Raw and digest blocks behind a P-256 block are taken at 93. A malformed P-256 block
// behind a hex block leaves the hex block at 5.
TEST(LocateSignature, KindsInOrderRawP256HexDigest) {
    ScratchFolder temp;
    Bytes hexAndDigest = Text(5);
    Append(hexAndDigest, HexBlock(1));
    Append(hexAndDigest, DigestBlock(2));
    Bytes rawAfterText = Text(5);
    Append(rawAfterText, HexBlock(1));
    Append(rawAfterText, RawBlock(3));
    Bytes digestOnly = Text(5);
    Append(digestOnly, DigestBlock(2));
    // A P-256 block behind a hex block: the hex block's closing magic is still near enough to
    // the end to be found, so P-256 must be tried first.
    Bytes p256AfterHex = Text(5);
    Append(p256AfterHex, HexBlock(1));
    Append(p256AfterHex, P256Block(4));
    // A raw block behind a P-256 block closes the file; a digest block behind one too.
    Bytes rawAfterP256 = Text(5);
    Append(rawAfterP256, P256Block(4));
    Append(rawAfterP256, RawBlock(3));
    Bytes digestAfterP256 = Text(5);
    Append(digestAfterP256, P256Block(4));
    Append(digestAfterP256, DigestBlock(2));
    // A P-256 block that is not well formed is no block; the hex block before it is.
    Bytes badP256AfterHex = Text(5);
    Append(badP256AfterHex, HexBlock(1));
    Append(badP256AfterHex, P256Block(4, 2));

    struct Case {
        const wchar_t* name;
        Bytes file;
        SignatureKind kind;
        uint32_t offset;
    };
    for (const Case& c : {Case{L"hex-digest", hexAndDigest, SIG_KIND_HEX, 5},
                          Case{L"raw", rawAfterText, SIG_KIND_RAW, 101},
                          Case{L"digest", digestOnly, SIG_KIND_MD5, 5},
                          Case{L"p256-after-hex", p256AfterHex, SIG_KIND_P256, 101},
                          Case{L"raw-after-p256", rawAfterP256, SIG_KIND_RAW, 93},
                          Case{L"digest-after-p256", digestAfterP256, SIG_KIND_MD5, 93},
                          Case{L"bad-p256-after-hex", badP256AfterHex, SIG_KIND_HEX, 5}}) {
        LocatedBlock block;
        // Write stores the bytes under the given name and returns the path that LocateSignature
        // opens.
        ASSERT_EQ(LocateSignature(temp.Write(c.name, c.file), block), kOk);
        EXPECT_EQ(block.kind, c.kind) << c.name;
        EXPECT_EQ(block.offset, c.offset) << c.name;
        if (c.kind == SIG_KIND_P256) {
            const Bytes p256 = P256Block(4);
            EXPECT_EQ(Bytes(block.value, block.value + 64), Bytes(p256.begin(), p256.begin() + 64));
            EXPECT_EQ(Bytes(block.keyId, block.keyId + 8),
                      Bytes(p256.begin() + 64, p256.begin() + 72));
        }
    }
    LocatedBlock block;
    // 500 bytes of text hold no block, and a path that was never written is reported as not found.
    EXPECT_EQ(LocateSignature(temp.Write(L"none", Text(500)), block), kBadSignature);
    EXPECT_EQ(LocateSignature(temp.Path(L"missing"), block), kErrorFileNotFound);
}

std::string HexDigest(const uint8_t digest[16]) {
    return Hex(Bytes(digest, digest + 16));
}

// The digests of "abc" and of the empty input, the latter passed as a null pointer with a zero
// length.
TEST(Md5, KnownDigests) {
    uint8_t digest[16];
    Md5OfBuffer(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
    EXPECT_EQ(HexDigest(digest), "900150983cd24fb0d6963f7d28e17f72");
    Md5OfBuffer(nullptr, 0, digest);
    EXPECT_EQ(HexDigest(digest), "d41d8cd98f00b204e9800998ecf8427e");
    // Only "abc" counts: controls, line ends and bytes from 0x80 up are left out.
    const Bytes noisy = {'\r', 'a', 0x80, '\n', 'b', 0xFF, '\t', 'c', 0x1F};
    Md5OfText(noisy.data(), static_cast<uint32_t>(noisy.size()), digest);
    EXPECT_EQ(HexDigest(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// 2^29 bytes are 2^32 bits: a length kept in 32 bits would close the hash as if nothing
// were fed. One zero buffer of 1 MiB, fed again and again, so the row costs one pass.
TEST(Md5, KnownDigestPast512MiB) {
    const Bytes zeros(size_t{1} << 20);
    Md5 md5;
    for (int piece = 0; piece < 512; ++piece) md5.Update(zeros.data(), zeros.size());
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_EQ(HexDigest(digest), "aa559b4e3523a6c931f08f4df52d58f2");
}

// Carriage returns are left out, so the CRLF and LF forms of the same text give one digest.
TEST(Md5OfText, SameDigestForCrLfAndLf) {
    const std::string crlf = "first line\r\nsecond line\r\n";
    const std::string lf = "first line\nsecond line\n";
    uint8_t a[16];
    uint8_t b[16];
    Md5OfText(reinterpret_cast<const uint8_t*>(crlf.data()), static_cast<uint32_t>(crlf.size()), a);
    Md5OfText(reinterpret_cast<const uint8_t*>(lf.data()), static_cast<uint32_t>(lf.size()), b);
    EXPECT_EQ(HexDigest(a), HexDigest(b));
}

// 0 hashes the whole file, and a negative length counts back from the end. So -48 hashes all but
// the last 48 bytes, while a positive length hashes that many from the start, here up to the whole
// file.
TEST(Md5OfFilePrefix, LengthsFromTheStartAndFromTheEnd) {
    ScratchFolder temp;
    Bytes content;
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<uint8_t>(i * 31));
    const std::wstring path = temp.Write(L"f", content);
    struct Case {
        int32_t length;
        size_t hashed;
    };
    for (const Case& c : {Case{0, content.size()}, Case{-48, content.size() - 48}, Case{1000, 1000},
                          Case{200000, 200000}}) {
        uint8_t expected[16];
        Md5OfBuffer(content.data(), static_cast<uint32_t>(c.hashed), expected);
        uint8_t digest[16];
        ASSERT_EQ(Md5OfFilePrefix(path, digest, c.length), kOk) << c.length;
        EXPECT_EQ(HexDigest(digest), HexDigest(expected)) << c.length;
    }
}

// Ranges one byte past the end in either direction fail with kBadData, and a missing file fails as
// not found.
TEST(Md5OfFilePrefix, RangesOutsideTheFileAndMissingFiles) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"f", Text(100));
    uint8_t digest[16];
    EXPECT_EQ(Md5OfFilePrefix(path, digest, 101), kBadData);
    EXPECT_EQ(Md5OfFilePrefix(path, digest, -101), kBadData);
    EXPECT_EQ(Md5OfFilePrefix(temp.Path(L"missing"), digest, 0), kErrorFileNotFound);
    EXPECT_EQ(HexDigest(digest), std::string(32, '0'));  // cleared first
}

// The bytes with the two signing fields set to zero, as the tests compute them.
Bytes Blanked(Bytes bytes) {
    // Zeroes the 4 checksum bytes and the 8 certificate-entry bytes at the offsets that the test
    // helpers compute.
    std::fill_n(bytes.begin() + static_cast<long>(testing_support::ChecksumOffset(bytes)), 4, 0);
    std::fill_n(bytes.begin() + static_cast<long>(testing_support::CertificateEntryOffset(bytes)),
                8, 0);
    return bytes;
}

// Both range functions and RangeDigest check against this table.
struct SignedRangeCase {
    const char* name;
    Bytes file;
    size_t length;  // of the signed range
    bool blanked;   // the digest is that of the range with the fields set to zero
};

// Text is hashed as it is. A PE32 image with both fields zero is hashed as it is, because blanking
// changes nothing. A checksum, or a Windows signature on a 32- or 64-bit image, is blanked. A
// range ending right after the entry is blanked, and one ending a byte inside it is hashed as it
// is.
std::vector<SignedRangeCase> SignedRangeCases() {
    using testing_support::PeImage;
    using testing_support::SignForWindows;
    Bytes signed32 = PeImage(0x14C, 0);
    SignForWindows(signed32, 1000);
    Bytes signed64 = PeImage(0x8664, 0x1234);
    SignForWindows(signed64, 64);
    const Bytes checksum = PeImage(0x14C, 0xA1B2C3D4);
    const size_t entryEnd = testing_support::CertificateEntryOffset(checksum) + 8;
    return {
        {"not a PE file", Text(3000), 3000, false},
        {"PE32, both fields zero", PeImage(0x14C, 0), 4512, false},
        {"PE32, a checksum", checksum, checksum.size(), true},
        {"PE32, signed for Windows", signed32, 4512, true},
        {"PE32+, signed for Windows (its entry 16 bytes on)", signed64, 4512, true},
        {"a range that ends just after the entry", checksum, entryEnd, true},
        {"a range that ends inside the entry", checksum, entryEnd - 1, false},
    };
}

TEST(Md5OfSignedRange, LeavesOutTheWindowsSigningFieldsWhenTheRangeHoldsThem) {
    ScratchFolder temp;
    for (const SignedRangeCase& c : SignedRangeCases()) {
        SCOPED_TRACE(c.name);
        // The first `length` bytes of the file, which form the range that the functions are asked
        // to hash.
        const Bytes range(c.file.begin(), c.file.begin() + static_cast<long>(c.length));
        const Bytes hashed = c.blanked ? Blanked(range) : range;
        uint8_t expected[16];
        Md5OfBuffer(hashed.data(), static_cast<uint32_t>(hashed.size()), expected);

        uint8_t digest[16];
        // It starts as !c.blanked, so in each unblanked case the call must clear it. In a blanked
        // case it is expected true only where blanking changed a byte.
        bool plainDiffers = !c.blanked;
        ASSERT_EQ(Md5OfSignedRange(temp.Write(L"f", c.file), static_cast<uint32_t>(c.length),
                                   digest, &plainDiffers),
                  kOk);
        EXPECT_EQ(HexDigest(digest), HexDigest(expected));
        EXPECT_EQ(plainDiffers, c.blanked && hashed != range);
        // The buffer form must give the same digest as the file form.
        Md5OfSignedBuffer(c.file.data(), static_cast<uint32_t>(c.length), digest);
        EXPECT_EQ(HexDigest(digest), HexDigest(expected)) << "buffer form";
    }
}

TEST(Sha256OfSignedRange, LeavesOutTheWindowsSigningFieldsWhenTheRangeHoldsThem) {
    for (SignedRangeCase& c : SignedRangeCases()) {
        SCOPED_TRACE(c.name);
        const Bytes range(c.file.begin(), c.file.begin() + static_cast<long>(c.length));
        const Bytes hashed = c.blanked ? Blanked(range) : range;
        uint8_t expected[32];
        Sha256OfBuffer(hashed.data(), hashed.size(), expected);

        uint8_t digest[32];
        CMFile stream;
        ASSERT_TRUE(stream.Attach(c.file.data(), static_cast<uint32_t>(c.file.size())));
        ASSERT_EQ(Sha256OfSignedRange(stream, static_cast<uint32_t>(c.length), digest), kOk);
        EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32));
        Sha256OfSignedBuffer(c.file.data(), static_cast<uint32_t>(c.length), digest);
        EXPECT_EQ(Bytes(digest, digest + 32), Bytes(expected, expected + 32)) << "buffer form";
        // A length one past the stream's end fails with kBadData.
        EXPECT_EQ(Sha256OfSignedRange(stream, static_cast<uint32_t>(c.file.size() + 1), digest),
                  kBadData);
    }
}

// A writer feeds the range as it writes it, in pieces of any size, the fields found in the
// image it starts with: the digests are those the reader computes over the file.
TEST(RangeDigest, FedInPiecesGivesTheDigestsOfTheFile) {
    // Each piece size of 1, 63 or 4096 must give the reader's three digests. The 1-byte pieces
    // split every field across calls.
    for (SignedRangeCase& c : SignedRangeCases()) {
        SCOPED_TRACE(c.name);
        CMFile stream;
        ASSERT_TRUE(stream.Attach(c.file.data(), static_cast<uint32_t>(c.file.size())));
        const auto length = static_cast<uint32_t>(c.length);
        uint8_t md5[16];
        uint8_t sha256[32];
        uint8_t text[16];
        ASSERT_EQ(Md5OfSignedRange(stream, length, md5, nullptr), kOk);
        ASSERT_EQ(Sha256OfSignedRange(stream, length, sha256), kOk);
        ASSERT_EQ(Md5OfTextFilePrefix(stream, length, text), kOk);

        // The image is the range's first part; a range that ends inside the entry is one
        // whose headers run past the image's end.
        bool found = false;
        PeSigningFields fields;
        // The return value tells whether the range's bytes settle the question, and `found` tells
        // whether the fields are present.
        const bool decided = FindPeSigningFieldsAtStart(c.file.data(), length, found, fields);
        if (std::string(c.name) == "a range that ends inside the entry") {
            EXPECT_FALSE(decided);
            continue;
        }
        ASSERT_TRUE(decided);
        for (const size_t piece : {size_t{1}, size_t{63}, size_t{4096}}) {
            SCOPED_TRACE(piece);
            RangeDigest md5Fed(RangeDigest::kMd5);
            RangeDigest sha256Fed(RangeDigest::kSha256);
            RangeDigest textFed(RangeDigest::kTextMd5);
            // Only the two signed-range digests blank fields; the text digest takes its bytes as
            // they are fed.
            if (found) {
                md5Fed.BlankFields(fields);
                sha256Fed.BlankFields(fields);
            }
            for (size_t at = 0; at < c.length; at += piece) {
                // The last piece is shorter whenever the length is not a multiple of the piece
                // size.
                const size_t n = std::min(piece, c.length - at);
                md5Fed.Update(c.file.data() + at, n);
                sha256Fed.Update(c.file.data() + at, n);
                textFed.Update(c.file.data() + at, n);
            }
            uint8_t digest[32];
            md5Fed.Final(digest);
            EXPECT_EQ(HexDigest(digest), HexDigest(md5));
            sha256Fed.Final(digest);
            EXPECT_EQ(Bytes(digest, digest + 32), Bytes(sha256, sha256 + 32));
            textFed.Final(digest);
            EXPECT_EQ(HexDigest(digest), HexDigest(text));
        }
    }
}

// Whether the fields are where the reader finds them can be told from the image alone unless
// its headers run past its end, where the bytes behind it would decide.
TEST(RangeDigest, FieldsAreDecidedByTheImageUnlessItsHeadersRunPastItsEnd) {
    // Stopping inside the entry, before the header pointer at 0x3C, or after a single "M" leaves
    // the question open. Text is settled as having no fields, even a single byte of it.
    const Bytes image = testing_support::PeImage(0x8664, 0x1234);
    const size_t entryEnd = testing_support::CertificateEntryOffset(image) + 8;
    struct Case {
        const char* name;
        Bytes bytes;
        bool decided;
        bool found;
    };
    const Case cases[] = {
        {"a PE32+ image", image, true, true},
        {"one that ends with its entry",
         Bytes(image.begin(), image.begin() + static_cast<long>(entryEnd)), true, true},
        {"one that ends inside its entry",
         Bytes(image.begin(), image.begin() + static_cast<long>(entryEnd) - 1), false, false},
        {"one that ends before its header pointer", Bytes(image.begin(), image.begin() + 0x3C),
         false, false},
        {"one byte of MZ", Bytes(image.begin(), image.begin() + 1), false, false},
        {"text", Text(3000), true, false},
        {"one byte of text", Text(1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected value, so a settled case passes only if the call
        // writes it.
        bool found = !c.found;
        PeSigningFields fields;
        EXPECT_EQ(FindPeSigningFieldsAtStart(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                             found, fields),
                  c.decided);
        if (c.decided) {
            EXPECT_EQ(found, c.found);
        }
    }
}

TEST(Md5OfSignedRange, RangesPastTheEndAndMissingFiles) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"f", testing_support::PeImage(0x14C, 7, 100));
    uint8_t digest[16];
    // 613 bytes run past this image, so the call fails with kBadData and leaves the digest zeroed.
    EXPECT_EQ(Md5OfSignedRange(path, 613, digest, nullptr), kBadData);
    EXPECT_EQ(HexDigest(digest), std::string(32, '0'));  // cleared first
    EXPECT_EQ(Md5OfSignedRange(temp.Path(L"missing"), 0, digest, nullptr), kErrorFileNotFound);
}

}  // namespace
}  // namespace sfx
