// The archive: the directory's chunk walks, the trailer found through the closing block,
// and extraction to disk. Packages are assembled byte by byte here, not by sfxpack, so a
// mistake shared by the packager and the reader cannot hide.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/common.h"
#include "pack/pack.h"
#include "record/record.h"
#include "signing/signing.h"
#include "test_files.h"

namespace sfx {
namespace {

using testing_support::AppendP256Signature;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::ReadAll;
using testing_support::TempFolder;
using testing_support::TestKey;
using testing_support::ToBytes;

// Concatenates the parts in order. It builds chunk bodies from chunks and whole directories from
// top-level chunks.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Appends each value through AppendU32, 4 bytes apiece, so {offset, length, time} makes the
// 12-byte PTRL body the parser accepts.
Bytes Numbers(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (const uint32_t v : values) AppendU32(out, v);
    return out;
}

// The parser accepts only the exact text "extract": the cases below refuse "Extract", a trailing
// blank and a trailing zero byte with 87.
Bytes Mode(const std::string& text = "extract") {
    return Chunk("MODE", ToBytes(text));
}
// A FILE chunk holding a NAME and then a PTRL of offset, length and time, in that order.
Bytes File(const std::string& name, uint32_t offset, uint32_t length, uint32_t time) {
    return Chunk("FILE", Join({Chunk("NAME", ToBytes(name)),
                               Chunk("PTRL", Numbers({offset, length, time}))}));
}

// Keeps the parse result together with the archive ParseDirectory filled in, so tests can check
// both after Parse returns.
struct Parsed {
    Result result;
    SfxArchive archive;
};

// directory is taken by value, so the bytes the stream is attached to stay alive for the whole
// parse.
std::unique_ptr<Parsed> Parse(Bytes directory) {
    auto parsed = std::make_unique<Parsed>();
    CMFile stream;
    // An empty directory leaves the stream unattached; the "empty directory" case expects 87 from
    // such a stream.
    if (!directory.empty())
        stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
    parsed->result = ParseDirectory(stream, parsed->archive);
    return parsed;
}

// One parameterized case: a label for failure messages, the directory bytes, the Result
// ParseDirectory must give and how many entries it must leave.
struct DirectoryCase {
    const char* name;
    Bytes directory;
    Result expected;
    size_t entries;
};

class DirectoryTest : public testing::TestWithParam<DirectoryCase> {};

// Result and entry count are checked separately because a failing directory can still keep
// entries: the "last FILE" case fails with 1006 yet holds one.
TEST_P(DirectoryTest, WalksAndDecides) {
    const DirectoryCase& c = GetParam();
    const auto parsed = Parse(c.directory);
    EXPECT_EQ(parsed->result, c.expected) << c.name;
    EXPECT_EQ(parsed->archive.entries.size(), c.entries) << c.name;
}

// MODE must hold exactly "extract"; without it, or with no bytes at all, the result is 87. Unknown
// chunks are skipped at every level. The last FILE walked sets the result: a 16-byte PTRL drops
// its entry, giving 0 when a good FILE follows and 1006 when it comes last. A chunk length of
// 0xFFFFFFF8 plus its 8-byte header is 2^32, which is 0 in 32-bit arithmetic; the walk must end
// there rather than loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTest,
    testing::Values(
        DirectoryCase{"mode only", Mode(), 0, 0},
        DirectoryCase{"no MODE", Chunk("SFXN", ToBytes("n")), 87, 0},
        DirectoryCase{"MODE Extract", Mode("Extract"), 87, 0},
        DirectoryCase{"MODE with a blank", Mode("extract "), 87, 0},
        DirectoryCase{"MODE with a zero byte", Chunk("MODE", Join({ToBytes("extract"), Bytes{0}})),
                      87, 0},
        DirectoryCase{"empty directory", Bytes(), 87, 0},
        DirectoryCase{"CMDP of 12 bytes", Join({Mode(), Chunk("CMDP", Numbers({1, 2, 3}))}),
                      0xFFFFFFFF, 0},
        DirectoryCase{
            "unknown chunks at every level",
            Join({Chunk("XTRA", ToBytes("??")), Mode(),
                  Chunk("LIST", Join({Chunk("JUNK", Bytes{1}),
                                      Chunk("FILE", Join({Chunk("ODD!", Bytes{}),
                                                          Chunk("NAME", ToBytes("a"))}))}))}),
            0, 1},
        DirectoryCase{
            "16-byte PTRL drops its entry; a later good FILE decides",
            Join({Mode(), Chunk("LIST", Join({Chunk("FILE", Chunk("PTRL", Numbers({1, 2, 3, 4}))),
                                              File("b", 1, 2, 3)}))}),
            0, 1},
        DirectoryCase{
            "16-byte PTRL in the last FILE fails the directory",
            Join({Mode(),
                  Chunk("LIST", Join({File("b", 1, 2, 3),
                                      Chunk("FILE", Chunk("PTRL", Numbers({1, 2, 3, 4})))}))}),
            1006, 1},
        DirectoryCase{"a later LIST decides",
                      Join({Mode(), Chunk("LIST", Chunk("FILE", Chunk("PTRL", Numbers({1})))),
                            Chunk("LIST", File("c", 0, 0, 0))}),
                      0, 1},
        DirectoryCase{"chunk running past its container ends that walk",
                      Join({Mode(), Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}}), 0,
                      0},
        DirectoryCase{"length near 4 GiB does not wrap",
                      Join({Mode(), Chunk("SFXN", Bytes()),
                            Bytes{'S', 'F', 'X', 'N', 0xF8, 0xFF, 0xFF, 0xFF}}),
                      0, 0},
        DirectoryCase{"truncated chunk header", Join({Mode(), Bytes{'C', 'M'}}), 0, 0}));

// One directory carries every top-level chunk the parser reads, plus a FILE with no PTRL, so a
// single parse checks that each field lands in the right place.
TEST(ParseDirectory, ReadsNameCommandLineMainRangeAndEntries) {
    const auto parsed = Parse(Join(
        {Chunk("SFXN", ToBytes("Setup\0ignored")), Mode(),
         Chunk("CMDL", Join({ToBytes("/x "), Bytes{0xE9}})), Chunk("CMDP", Numbers({100, 200})),
         Chunk("LIST", Join({File("one.txt", 10, 20, 30),
                             Chunk("FILE", Chunk("NAME", ToBytes("a\0b")))}))}));
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    EXPECT_EQ(a.storedName, L"Setup");
    // The single byte 0xE9 must come back as the one character U+00E9. A lone 0xE9 is not valid
    // UTF-8, so the command line is read byte by byte.
    EXPECT_EQ(a.storedCommandLine, std::wstring(L"/x ") + wchar_t(0xE9));
    EXPECT_EQ(a.mainProgramOffset, 100u);
    EXPECT_EQ(a.mainProgramLength, 200u);
    // ASSERT rather than EXPECT, so entries[1] is never indexed when fewer entries were read.
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].name, L"one.txt");
    EXPECT_EQ(a.entries[0].offset, 10u);
    EXPECT_EQ(a.entries[0].length, 20u);
    EXPECT_EQ(a.entries[0].time, 30);
    // A FILE without PTRL: offset, length and time 0; its name ends at the zero byte.
    EXPECT_EQ(a.entries[1].name, L"a");
    EXPECT_EQ(a.entries[1].offset, 0u);
    EXPECT_EQ(a.entries[1].length, 0u);
}

// The directory and trailer sfxpack writes, byte for byte, and read back by the stub's parser.
TEST(BuildDirectory, WritesTheGoldenBytesThatTheParserReads) {
    DirectoryContents contents;
    // 0xE9 is one byte of the narrow name and stays one byte in the output: the golden SFXN length
    // is 5.
    contents.storedName = "S\xE9tup";
    contents.storedCommandLine = "/q";
    contents.mainProgramOffset = 0x100;
    contents.mainProgramLength = 0x20;
    // In the golden bytes, LIST's 41 is FILE's 8-byte header plus its body of 33. That 33 is NAME
    // (8 + 5) plus PTRL (8 + 12). The time 1700000000 is 0x6553F100, written low byte first as 00
    // F1 53 65.
    contents.entries.push_back({"a.txt", 0x120, 5, 1700000000});
    // One chunk a line.
    // clang-format off
    const Bytes golden = {
        'M', 'O', 'D', 'E', 7, 0, 0, 0, 'e', 'x', 't', 'r', 'a', 'c', 't',
        'S', 'F', 'X', 'N', 5, 0, 0, 0, 'S', 0xE9, 't', 'u', 'p',
        'C', 'M', 'D', 'L', 2, 0, 0, 0, '/', 'q',
        'C', 'M', 'D', 'P', 8, 0, 0, 0, 0x00, 0x01, 0, 0, 0x20, 0, 0, 0,
        'L', 'I', 'S', 'T', 41, 0, 0, 0,
          'F', 'I', 'L', 'E', 33, 0, 0, 0,
            'N', 'A', 'M', 'E', 5, 0, 0, 0, 'a', '.', 't', 'x', 't',
            'P', 'T', 'R', 'L', 12, 0, 0, 0, 0x20, 0x01, 0, 0, 5, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65};
    // clang-format on
    EXPECT_EQ(BuildDirectory(contents), golden);

    // The same bytes go back through ParseDirectory, so writer and reader must agree on every
    // field, not merely produce matching output.
    const auto parsed = Parse(golden);
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    // The narrow 0xE9 comes back as the wide character U+00E9, as it does for CMDL above.
    EXPECT_EQ(a.storedName, std::wstring(L"S") + wchar_t(0xE9) + L"tup");
    EXPECT_EQ(a.storedCommandLine, L"/q");
    EXPECT_EQ(a.mainProgramOffset, 0x100u);
    EXPECT_EQ(a.mainProgramLength, 0x20u);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, L"a.txt");
    EXPECT_EQ(a.entries[0].offset, 0x120u);
    EXPECT_EQ(a.entries[0].length, 5u);
    EXPECT_EQ(a.entries[0].time, 1700000000);

    // The trailer is 20 bytes: the directory offset 0x1234 as 34 12 00 00, then the 16-byte magic.
    Bytes trailer = {0x34, 0x12, 0, 0};
    const Bytes magic = ToBytes("QELsetupSelfExt2");
    trailer.insert(trailer.end(), magic.begin(), magic.end());
    EXPECT_EQ(BuildTrailer(0x1234), trailer);
}

#ifndef _WIN32  // a sparse file of 2 GiB costs nothing here
// 0x80000000 bytes is 2^31. OpenForRead must refuse a file of that size with kErrorFileTooLarge,
// and OpenArchive turns the refusal into kErrorFileInvalid.
TEST(OpenArchive, APackageOf2GiBOrMoreIsRefusedAtOpen) {
    TempFolder temp;
    const std::wstring path = temp.Write(L"huge.exe", ToBytes("MZ"));
    // Grows the 2-byte file to 2 GiB in place; the added bytes are never written.
    std::filesystem::resize_file(std::string(path.begin(), path.end()), 0x80000000ull);
    CUFile file;
    EXPECT_FALSE(file.OpenForRead(path));
    EXPECT_EQ(file.m_lastError, kErrorFileTooLarge);
    SfxArchive archive;
    EXPECT_EQ(OpenArchive(archive, path), kErrorFileInvalid);
}
#endif

TEST(ParseDirectory, TimesFrom2038OnAreLaterNotEarlier) {
    // Stored unsigned: 0x80000000 and up are 2038-01-19 and later, never 1901.
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", Join({File("a", 0, 0, 0x80000000u),
                                                                File("b", 0, 0, 0xFFFFFFFFu)}))}));
    ASSERT_EQ(parsed->result, 0u);
    // Read as a signed 32-bit value, 0x80000000 would be -2147483648 and 0xFFFFFFFF would be -1;
    // both must come back widened as unsigned.
    EXPECT_EQ(parsed->archive.entries[0].time, 2147483648LL);
    EXPECT_EQ(parsed->archive.entries[1].time, 4294967295LL);
}

// A package assembled here: image, one zlib record per file with a block behind it, the
// directory record, the trailer and the closing block.
struct Assembled {
    // The whole package, ready to be written to disk as one file.
    Bytes bytes;
    // Index of the magic's first byte. The 4-byte directory offset sits just before it, so tests
    // reach both through this field.
    uint32_t trailerMagicAt = 0;
};

// The stream is a zlib header, one final stored deflate block, the data and the Adler-32. "hello"
// gives a 16-byte stream: 7 header bytes, 5 data bytes and 4 checksum bytes. Its record is then 16
// + 4 + 4 + 16 = 40 bytes.
Bytes ZlibStoredRecord(const Bytes& data) {
    // Stored deflate block of `data` (under 64 KiB), with its Adler-32.
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block's LEN is 16 bits, hence the limit of under 64 KiB on data.
    const auto n = static_cast<uint16_t>(data.size());
    // 0x78 0x01 is a zlib header whose 16-bit value, 30721, is divisible by 31 as zlib requires.
    // 0x01 then opens a final stored block, followed by LEN and NLEN low byte first.
    Bytes stream = {0x78,
                    0x01,
                    0x01,
                    static_cast<uint8_t>(n),
                    static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(~n),
                    static_cast<uint8_t>(~n >> 8)};
    stream.insert(stream.end(), data.begin(), data.end());
    // For "hello", a ends at 533 and b at 1580, giving 0x062C0215.
    const uint32_t adler = (b << 16) | a;
    // zlib stores its Adler-32 high byte first, unlike the record's little-endian sizes.
    for (int i = 3; i >= 0; --i) stream.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    // The record is the 16-byte file magic, the unpacked size, the stream's size and then the
    // stream.
    Bytes record = ToBytes("QELsetupFPkgFile");
    AppendU32(record, static_cast<uint32_t>(data.size()));
    AppendU32(record, static_cast<uint32_t>(stream.size()));
    record.insert(record.end(), stream.begin(), stream.end());
    return record;
}

// Which block Assemble appends after the trailer.
enum class Closing { kRaw, kDigest, kHex, kP256 };

// Where Assemble puts its `payload`: right after the stub's image and its first block.
constexpr uint32_t kPayloadAt = 112;

// Layout: a 64-byte fake image, 48 zero bytes, the payload at 112, the directory record, 48 zero
// bytes, the directory's offset, the 16-byte magic and the closing block. With the 40-byte "hello"
// record as payload, the directory record starts at 152.
Assembled Assemble(Closing closing, const Bytes& directoryBody, const Bytes& payload = {}) {
    Assembled out;
    out.bytes = ToBytes("MZ fake image");
    // Pads "MZ fake image" with zeros to 64 bytes.
    out.bytes.resize(64, 0);
    // After these 48 bytes the payload starts at 64 + 48 = 112, the value of kPayloadAt.
    out.bytes.insert(out.bytes.end(), 48, 0);  // the first raw block, unchecked
    out.bytes.insert(out.bytes.end(), payload.begin(), payload.end());
    // The offset is taken before the directory is appended, so it points at the directory record's
    // magic.
    const uint32_t directoryOffset = static_cast<uint32_t>(out.bytes.size());
    const Bytes directory = ZlibStoredRecord(directoryBody);
    out.bytes.insert(out.bytes.end(), directory.begin(), directory.end());
    out.bytes.insert(out.bytes.end(), 48, 0);  // its block, unchecked
    // Offset and magic together make the 20-byte trailer that BuildTrailer writes.
    AppendU32(out.bytes, directoryOffset);
    out.trailerMagicAt = static_cast<uint32_t>(out.bytes.size());
    const Bytes magic = ToBytes("QELsetupSelfExt2");
    out.bytes.insert(out.bytes.end(), magic.begin(), magic.end());
    switch (closing) {
        case Closing::kRaw:
            AppendRawSignature(out.bytes, TestKey(0));
            break;
        case Closing::kHex:
            AppendHexSignature(out.bytes, TestKey(0));
            break;
        case Closing::kP256:
            AppendP256Signature(out.bytes, 0);
            break;
        case Closing::kDigest:
            // Only the digest block is preceded by CR LF, which puts the trailer two bytes before
            // that block.
            out.bytes.push_back('\r');
            out.bytes.push_back('\n');
            AppendDigestBlock(out.bytes);
            break;
    }
    return out;
}

// MODE, SFXN and CMDL only, with no CMDP and no LIST, so an opened archive has no entries and a
// main program of length 0.
Bytes GoodDirectory() {
    return Join({Mode(), Chunk("SFXN", ToBytes("Name")), Chunk("CMDL", ToBytes("/c"))});
}

// Writes the package under a fresh temporary folder and returns what the two-argument OpenArchive
// gives for it.
Result Open(const Bytes& package, SfxArchive& archive) {
    TempFolder temp;
    return OpenArchive(archive, temp.Write(L"package.exe", package));
}

// The hex block is left out of this loop because OpenArchive refuses it, as the next test shows.
TEST(OpenArchive, TrailerRightBeforeARawOrP256BlockAndTwoBytesBeforeADigestBlock) {
    for (const Closing closing : {Closing::kRaw, Closing::kDigest, Closing::kP256}) {
        SfxArchive archive;
        EXPECT_EQ(Open(Assemble(closing, GoodDirectory()).bytes, archive), 0u);
        EXPECT_EQ(archive.storedName, L"Name");
        EXPECT_EQ(archive.storedCommandLine, L"/c");
        EXPECT_TRUE(archive.stream.m_open) << "kept open for extraction";
    }
}

// Four refusals: a package closed by a hex block, a trailer with a damaged magic, a changed byte
// inside the signed range, and a file with no closing block at all.
TEST(OpenArchive, RefusalsGive1006) {
    SfxArchive a;
    EXPECT_EQ(Open(Assemble(Closing::kHex, GoodDirectory()).bytes, a), 1006u) << "hex block";
    Assembled magic = Assemble(Closing::kRaw, GoodDirectory());
    // Index 15 is the magic's last byte; changing it to '3' leaves the length and every other byte
    // alone.
    magic.bytes[magic.trailerMagicAt + 15] = '3';
    // The damaged magic is signed again, so only the trailer is wrong.
    magic.bytes.resize(magic.bytes.size() - 48);
    AppendRawSignature(magic.bytes, TestKey(0));
    SfxArchive b;
    EXPECT_EQ(Open(magic.bytes, b), 1006u) << "trailer magic";
    Assembled damaged = Assemble(Closing::kRaw, GoodDirectory());
    // Byte 10 lies in the fake image, which the raw block covers.
    damaged.bytes[10] ^= 1;
    SfxArchive c;
    EXPECT_EQ(Open(damaged.bytes, c), 1006u) << "signed range changed";
    SfxArchive d;
    // 19 bytes of text, too short to hold a trailer.
    EXPECT_EQ(Open(ToBytes("no signature at all"), d), 1006u);
}

// A P-256-closed package opens under keys that hold the key its block names, modern only or
// not, and under no others; keys that are modern only refuse a package closed by a DSA block.
TEST(OpenArchive, AP256ClosedPackageOpensUnderTheKeysThatHoldItsKey) {
    // The record sits at kPayloadAt, and both CMDP and the single listed file point at it, so each
    // opened package can also extract its main program and must give "hello".
    const Bytes record = ZlibStoredRecord(ToBytes("hello"));
    const auto length = static_cast<uint32_t>(record.size());
    const Bytes directory = Join({GoodDirectory(), Chunk("CMDP", Numbers({kPayloadAt, length})),
                                  Chunk("LIST", File("readme.txt", kPayloadAt, length, 0))});
    const Bytes p256 = Assemble(Closing::kP256, directory, record).bytes;
    const Bytes raw = Assemble(Closing::kRaw, directory, record).bytes;
    // Value-initialized keys, every slot empty except p256[2], which holds test P-256 key 0.
    TrustedKeys onlyKey0{};
    onlyKey0.p256[2] = testing_support::TestP256PublicKey(0);
    TrustedKeys modernOnly = kBuiltInTrustedKeys;
    modernOnly.policy[0] = kPolicyModernOnly;
    // Overwriting slot 0 with a copy of slot 1 removes the key the P-256 block names, as the
    // expected refusal in the case "without its key" shows.
    TrustedKeys otherKeys = kBuiltInTrustedKeys;
    otherKeys.p256[0] = otherKeys.p256[1];
    // The cases hold references to the packages and key sets above, which outlive the loop.
    struct Case {
        const char* name;
        const Bytes& package;
        const TrustedKeys& keys;
        Result expected;
    };
    const Case cases[] = {
        {"P-256, the built-in keys", p256, kBuiltInTrustedKeys, kOk},
        {"P-256, its key alone", p256, onlyKey0, kOk},
        {"P-256, modern only", p256, modernOnly, kOk},
        {"P-256, without its key", p256, otherKeys, kErrorFileInvalid},
        {"P-256, DSA keys alone", p256, DsaOnlyKeys(kBuiltInKeys), kErrorFileInvalid},
        {"raw, modern only", raw, modernOnly, kErrorFileInvalid},
        {"raw, the built-in keys", raw, kBuiltInTrustedKeys, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        SfxArchive archive;
        ASSERT_EQ(OpenArchive(archive, temp.Write(L"package.exe", c.package), c.keys), c.expected);
        // Extraction is checked only for packages that opened.
        if (c.expected != kOk) continue;
        EXPECT_EQ(archive.storedName, L"Name");
        ASSERT_EQ(archive.entries.size(), 1u);
        EXPECT_EQ(archive.entries[0].name, L"readme.txt");
        EXPECT_EQ(ExtractMainProgram(archive, temp.Path(L"setup.pkg")), kOk);
        EXPECT_EQ(ReadAll(temp.Path(L"setup.pkg")), ToBytes("hello"));
    }
    // Damage within the signed range of a P-256-closed package is refused like any other.
    Bytes damaged = p256;
    // 112 + 30 = 142 lies inside the 40-byte record, so the change falls inside the signed range.
    damaged[kPayloadAt + 30] ^= 1;
    SfxArchive archive;
    EXPECT_EQ(Open(damaged, archive), kErrorFileInvalid);
}

// Offset 0 sets the directory offset to the trailer's own start; offset 1 puts it one byte past.
TEST(OpenArchive, DirectoryOffsetAtOrPastTheTrailerIsRefused) {
    for (const uint32_t offset : {0u, 1u}) {  // 0: at the trailer's start; 1: past it
        Assembled package = Assemble(Closing::kRaw, GoodDirectory());
        package.bytes.resize(package.bytes.size() - 48);
        const uint32_t trailerStart = package.trailerMagicAt - 4;
        // The directory offset is placed where the trailer starts, 4 bytes before the magic.
        const uint32_t directory = trailerStart + offset;
        std::memcpy(&package.bytes[trailerStart], &directory, 4);
        // Re-signing after the edit leaves the closing block valid, so only the offset can cause
        // the refusal.
        AppendRawSignature(package.bytes, TestKey(0));
        SfxArchive archive;
        EXPECT_EQ(Open(package.bytes, archive), 1006u);
    }
}

// ParseDirectory's own results come out of OpenArchive unchanged: 87 for a directory with no MODE,
// and 0xFFFFFFFF for a 12-byte CMDP.
TEST(OpenArchive, DirectoryResultsPassThrough) {
    SfxArchive a;
    EXPECT_EQ(Open(Assemble(Closing::kRaw, Chunk("SFXN", ToBytes("x"))).bytes, a), 87u);
    SfxArchive b;
    EXPECT_EQ(Open(Assemble(Closing::kRaw, Join({Mode(), Chunk("CMDP", Bytes(12, 0))})).bytes, b),
              0xFFFFFFFFu);
}

// An archive without CMDP still opens, but its main-program length stays 0. ExtractMainProgram
// then gives 1006 and creates no file.
TEST(OpenArchive, NoCmdpOpensButTheMainProgramCannotBeExtracted) {
    TempFolder temp;
    SfxArchive archive;
    ASSERT_EQ(
        OpenArchive(archive, temp.Write(L"p.exe", Assemble(Closing::kRaw, GoodDirectory()).bytes)),
        0u);
    EXPECT_EQ(archive.mainProgramLength, 0u);
    // Length 0 is refused before any output file is made.
    EXPECT_EQ(ExtractMainProgram(archive, temp.Path(L"setup.pkg")), 1006u);
    EXPECT_TRUE(ReadAll(temp.Path(L"setup.pkg")).empty());
}

// What is checked must be what is used: the package is opened once, held against writers,
// and its closing block, signature, directory, main program and listed files are all read
// through that one open file.
struct OpenCount {
    // The path being watched, how many times it was opened, and how many of those opens used
    // kReadHeld. The fields are shared with CountingOpen through globals.
    std::wstring package;
    int opens = 0;
    int held = 0;
} g_openCount;
// The platform's own calls, which CountingOpen forwards every open to.
DiskCalls g_platformCalls;

// Counts only opens of the package path; opens of setup.pkg and the output files pass through
// uncounted.
int CountingOpen(const std::wstring& path, OpenMode mode) {
    if (path == g_openCount.package) {
        ++g_openCount.opens;
        if (mode == OpenMode::kReadHeld) ++g_openCount.held;
    }
    return g_platformCalls.open(path, mode);
}

TEST(OpenArchive, ThePackageIsOpenedOnceHeldForEveryReadOfTheRun) {
    const Bytes record = ZlibStoredRecord(ToBytes("hello"));
    const auto length = static_cast<uint32_t>(record.size());
    const Bytes directory = Join({GoodDirectory(), Chunk("CMDP", Numbers({kPayloadAt, length})),
                                  Chunk("LIST", File("readme.txt", kPayloadAt, length, 0))});
    TempFolder temp;
    temp.MakeFolder(L"out");
    // Aggregate assignment sets the package path and resets both counts to 0.
    g_openCount = {temp.Write(L"package.exe", Assemble(Closing::kRaw, directory, record).bytes)};
    g_platformCalls = PlatformDiskCalls();
    DiskCalls counting = g_platformCalls;
    counting.open = CountingOpen;
    // Every open from here on goes through CountingOpen until the previous calls are put back.
    const DiskCalls previous = SetDiskCalls(counting);
    Result opened = 0, main = 0, files = 0;
    {
        SfxArchive archive;
        opened = OpenArchive(archive, g_openCount.package);
        main = ExtractMainProgram(archive, temp.Path(L"setup.pkg"));
        files = ExtractAllFiles(archive, temp.Path(L"out"));
    }
    SetDiskCalls(previous);
    ASSERT_EQ(opened, 0u);
    EXPECT_EQ(main, 0u);
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(ReadAll(temp.Path(L"setup.pkg")), ToBytes("hello"));
    // readme.txt has no UNPK, so it is written as stored: the raw record bytes, not "hello".
    EXPECT_EQ(ReadAll(temp.Path(L"out") + L"/readme.txt"), record);
    // A second open for any read, held or not, would raise these counts.
    EXPECT_EQ(g_openCount.opens, 1);
    EXPECT_EQ(g_openCount.held, 1);
}

// Extraction from a plain file opened as the archive stream.
class Extraction : public testing::Test {
  protected:
    // The 100-byte stub has 'i' at 0 to 19, the 40-byte "hello" record at 20 to 59, and 'z' from
    // 60 to 99.
    void SetUp() override {
        // Bytes 0..99 of the "stub": a record of "hello" at 20.
        Bytes file(20, 'i');
        const Bytes record = ZlibStoredRecord(ToBytes("hello"));
        file.insert(file.end(), record.begin(), record.end());
        file.resize(100, 'z');
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file)));
        recordLength_ = static_cast<uint32_t>(record.size());
    }

    // Replaces the archive's entries and extracts them all into the "out" folder.
    Result Extract(std::vector<PackedFileEntry> entries) {
        archive_.entries = std::move(entries);
        return ExtractAllFiles(archive_, temp_.Path(L"out"));
    }

    // Returns -1 when the file does not exist, which tests use to show a file was never created.
    int64_t ModifiedTime(const std::wstring& name) {
        const std::wstring path = temp_.Path(L"out") + L"/" + name;
#ifdef _WIN32
        struct _stat64 info;
        if (_wstat64(path.c_str(), &info) != 0) return -1;
#else
        struct stat info;
        if (stat(std::string(path.begin(), path.end()).c_str(), &info) != 0) return -1;
#endif
        return info.st_mtime;
    }

    Bytes Out(const std::wstring& name) {
        return ReadAll(temp_.Path(L"out") + L"/" + name);
    }

    TempFolder temp_;
    SfxArchive archive_;
    uint32_t recordLength_ = 0;
};

TEST_F(Extraction, MainProgramIsUnpacked) {
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_ + 48;  // the block behind is read and ignored
    ASSERT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 0u);
    EXPECT_EQ(ReadAll(temp_.Path(L"setup.pkg")), ToBytes("hello"));
}

TEST_F(Extraction, MainProgramWithABadRecordCreatesNoFile) {
    archive_.mainProgramOffset = 0;  // 'i' bytes: no magic
    archive_.mainProgramLength = 40;
    EXPECT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 1006u);
    EXPECT_TRUE(ReadAll(temp_.Path(L"setup.pkg")).empty());
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_;
    // The record is good here; only the output folder is missing, and that gives 82.
    EXPECT_EQ(ExtractMainProgram(archive_, temp_.Path(L"no-such-folder/setup.pkg")), 82u);
}

// A disk that fails one kind of call the same way every time.
int32_t MovesNothing(int, const void*, uint32_t) {
    return 0;
}
// A read call that reports 0 bytes read, every time.
int32_t ReadsNothing(int, void*, uint32_t) {
    return 0;
}

// calls builds the platform calls with the one failing call swapped in.
struct DiskFailureCase {
    const char* what;
    DiskCalls (*calls)();
    Result mainProgram;  // the step's own code, whatever the disk's reason
    Result entry;        // the disk's own number
};

class ExtractionDiskFailure : public Extraction,
                              public testing::WithParamInterface<DiskFailureCase> {};

// Under the failing disk it runs three extractions: the main program, an entry copied as stored,
// and an entry to unpack.
TEST_P(ExtractionDiskFailure, MainProgramGivesItsOwnCodeAListedFileTheDisks) {
    temp_.MakeFolder(L"out");
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_;
    const DiskCalls previous = SetDiskCalls(GetParam().calls());
    const Result mainProgram = ExtractMainProgram(archive_, temp_.Path(L"setup.pkg"));
    // Ten bytes from offset 20, copied as stored.
    const Result entry = Extract({{L"a.bin", 20, 10, 0}});
    // Covers the whole 40-byte record and is unpacked, so this path goes through the decompressor.
    PackedFileEntry toUnpack{L"b.bin", 20, recordLength_, 0};
    toUnpack.unpack = true;
    const Result unpacked = Extract({toUnpack});
    // The real calls are restored before the checks, so the CUFile opens below see the actual
    // disk.
    SetDiskCalls(previous);
    EXPECT_EQ(mainProgram, GetParam().mainProgram) << GetParam().what;
    EXPECT_EQ(entry, GetParam().entry) << GetParam().what;
    EXPECT_EQ(unpacked, GetParam().entry) << GetParam().what << ", an entry to unpack";
    // None leaves a file behind.
    CUFile file;
    // A failed open shows that no partial file was left behind.
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"setup.pkg"))) << GetParam().what;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"out") + L"/a.bin")) << GetParam().what;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"out") + L"/b.bin")) << GetParam().what;
}

// A write that always reports 0 gives kErrorCannotMake for the main program and kErrorDiskFull for
// entries. A read that always reports 0 gives kErrorFileInvalid and kErrorHandleEof.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractionDiskFailure,
                         testing::Values(DiskFailureCase{"a full disk",
                                                         [] {
                                                             DiskCalls calls = PlatformDiskCalls();
                                                             calls.write = MovesNothing;
                                                             return calls;
                                                         },
                                                         kErrorCannotMake, kErrorDiskFull},
                                         DiskFailureCase{"a read of the archive cut short",
                                                         [] {
                                                             DiskCalls calls = PlatformDiskCalls();
                                                             calls.read = ReadsNothing;
                                                             return calls;
                                                         },
                                                         kErrorFileInvalid, kErrorHandleEof}));

// The entries cover a repeated name, an empty range, a time of 0 and a range running past the end
// of the 100-byte stub.
TEST_F(Extraction, EntriesAreCopiedAsStoredWithTheirTimes) {
    temp_.MakeFolder(L"out");
    ASSERT_EQ(Extract({{L"a.bin", 20, 10, 1700000000},
                       {L"empty.txt", 5, 0, 86400},
                       {L"zero-time", 0, 3, 0},
                       {L"past-end.bin", 95, 10, 1},
                       {L"a.bin", 0, 4, 2}}),
              0u);
    // "iiii" is bytes 0 to 3 of the stub, the range of the second a.bin entry, and time 2 is that
    // entry's time.
    EXPECT_EQ(Out(L"a.bin"), ToBytes("iiii")) << "the later entry of a name wins";
    EXPECT_EQ(ModifiedTime(L"a.bin"), 2);
    EXPECT_TRUE(Out(L"empty.txt").empty());
    EXPECT_EQ(ModifiedTime(L"empty.txt"), 86400);
    EXPECT_EQ(ModifiedTime(L"zero-time"), 0);
    // 95 to 99 are the stub's last five bytes, all 'z'. The five bytes past the end come out as
    // zeros and the entry keeps its full 10-byte length.
    EXPECT_EQ(Out(L"past-end.bin"), (Bytes{'z', 'z', 'z', 'z', 'z', 0, 0, 0, 0, 0}));
}

TEST_F(Extraction, TimesFrom2038OnAreStampedAsSuch) {
    temp_.MakeFolder(L"out");
    ASSERT_EQ(Extract({{L"late.bin", 20, 4, 2147483648LL}}), 0u);
    EXPECT_EQ(ModifiedTime(L"late.bin"), 2147483648LL);
}

// "sub" does not exist in "out", so the second entry fails; the first is already written and the
// third is never reached.
TEST_F(Extraction, MissingSubfolderStopsWithPathNotFound) {
    temp_.MakeFolder(L"out");
    EXPECT_EQ(Extract({{L"first", 0, 2, 0}, {L"sub\\x", 0, 2, 0}, {L"after", 0, 2, 0}}),
              kErrorPathNotFound);
    EXPECT_EQ(Out(L"first"), ToBytes("ii"));
    // -1 means "after" was never created.
    EXPECT_EQ(ModifiedTime(L"after"), -1);
}

// Refused: the empty name, "..", anything that climbs out through "..", rooted and UNC names,
// drives, and stream colons. Dots elsewhere in a name are accepted, and so is a backslash into a
// subfolder.
TEST(IsSafeEntryName, RefusesNamesThatLeaveTheFolder) {
    for (const wchar_t* name : {L"", L"..", L"..\\x", L"a\\..\\..\\x", L"../x", L"a/../../x",
                                L"\\x", L"/x", L"C:x", L"C:\\x", L"x:stream", L"\\\\server\\x"}) {
        EXPECT_FALSE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
    for (const wchar_t* name : {L"setup.exe", L"sub\\file.txt", L"..name", L"a..b", L"x.."}) {
        EXPECT_TRUE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
}

// The refused first entry stops the whole run, so "after" is never reached.
TEST_F(Extraction, UnsafeNameWritesNothingAndStopsTheExtraction) {
    temp_.MakeFolder(L"out");
    EXPECT_EQ(Extract({{L"..\\escaped", 0, 2, 0}, {L"after", 0, 2, 0}}), kErrorInvalidName);
    EXPECT_TRUE(ReadAll(temp_.Path(L"escaped")).empty());
    EXPECT_EQ(ModifiedTime(L"after"), -1);
    // The name is refused before a byte is read or allocated for its range.
    EXPECT_EQ(Extract({{L"..\\big", 0, 0x7FFFFFF0u, 0}}), kErrorInvalidName);
}

// Entries given as paths ("PATH") and entries to unpack ("UNPK"): what the directory says,
// which paths are refused, and the trees they make.
Bytes FileChunks(std::initializer_list<Bytes> chunks) {
    return Chunk("FILE", Join(chunks));
}
// A PTRL chunk with time 0.
Bytes Range(uint32_t offset, uint32_t length) {
    return Chunk("PTRL", Numbers({offset, length, 0}));
}

// One FILE chunk, the result and entry count the parse must give, and the name, fromPath and
// unpack of the first entry.
struct EntryChunkCase {
    const char* what;
    Bytes file;  // one "FILE" chunk
    Result result;
    size_t entries;
    std::wstring name;
    bool fromPath;
    bool unpack;
};

class EntryChunkTest : public testing::TestWithParam<EntryChunkCase> {};

// Every case that keeps an entry uses a range of length 2, so the length check proves the PTRL was
// still read.
TEST_P(EntryChunkTest, ReadsPathAndUnpackOrLeavesThemOut) {
    const EntryChunkCase& c = GetParam();
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", c.file)}));
    EXPECT_EQ(parsed->result, c.result) << c.what;
    ASSERT_EQ(parsed->archive.entries.size(), c.entries) << c.what;
    // Cases that drop their entry have nothing more to check.
    if (c.entries == 0) return;
    const PackedFileEntry& entry = parsed->archive.entries[0];
    EXPECT_TRUE(entry.name == c.name) << c.what;
    EXPECT_EQ(entry.fromPath, c.fromPath) << c.what;
    EXPECT_EQ(entry.unpack, c.unpack) << c.what;
    // Checked for every kept case, including those whose PATH left no name.
    EXPECT_EQ(entry.length, 2u) << c.what;
}

// 240 bytes is the longest PATH kept; one byte more leaves the entry without a name.
const std::string k240(240, 'p');

// PATH takes the place of NAME in either order, each '/' becomes '\' and the bytes are decoded as
// UTF-8. An empty UNPK sets unpack; a UNPK with a body drops its entry and fails the parse with
// 1006. A bad PATH keeps its entry with fromPath set and an empty name, which IsSafeEntryName
// refuses at extraction.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryChunkTest,
    testing::Values(
        EntryChunkCase{"neither: the name, stored", File("a.txt", 1, 2, 3), 0, 1, L"a.txt", false,
                       false},
        EntryChunkCase{"PATH in place of NAME, after it",
                       FileChunks({Chunk("NAME", ToBytes("c.txt")),
                                   Chunk("PATH", ToBytes("dir/sub/c.txt")), Range(1, 2)}),
                       0, 1, L"dir\\sub\\c.txt", true, false},
        EntryChunkCase{"PATH in place of NAME, before it",
                       FileChunks({Chunk("PATH", ToBytes("dir/c.txt")), Range(1, 2),
                                   Chunk("NAME", ToBytes("c.txt"))}),
                       0, 1, L"dir\\c.txt", true, false},
        EntryChunkCase{"PATH in four scripts",
                       FileChunks({Chunk("PATH", ToBytes("Gr\xC3\xBC\xC3\x9F"
                                                         "e/\xCE\xB5\xCE\xBB/"
                                                         "\xD1\x84\xD0\xB0/\xE6\x97\xA5.txt")),
                                   Range(1, 2)}),
                       0, 1, L"Gr\u00FC\u00DFe\\\u03B5\u03BB\\\u0444\u0430\\\u65E5.txt", true,
                       false},
        EntryChunkCase{
            "UNPK, empty, with a NAME",
            FileChunks({Chunk("NAME", ToBytes("u.bin")), Range(1, 2), Chunk("UNPK", {})}), 0, 1,
            L"u.bin", false, true},
        EntryChunkCase{
            "UNPK and PATH",
            FileChunks({Chunk("UNPK", {}), Chunk("PATH", ToBytes("d/u.bin")), Range(1, 2)}), 0, 1,
            L"d\\u.bin", true, true},
        EntryChunkCase{
            "UNPK with a body drops its entry",
            FileChunks({Chunk("NAME", ToBytes("u.bin")), Range(1, 2), Chunk("UNPK", Bytes{1})}),
            1006, 0, L"", false, false},
        EntryChunkCase{"PATH that is no UTF-8 leaves no name",
                       FileChunks({Chunk("NAME", ToBytes("n")),
                                   Chunk("PATH", Bytes{'a', 0xC3, '('}), Range(1, 2)}),
                       0, 1, L"", true, false},
        EntryChunkCase{"PATH with a backslash leaves no name",
                       FileChunks({Chunk("PATH", ToBytes("a\\b")), Range(1, 2)}), 0, 1, L"", true,
                       false},
        EntryChunkCase{"PATH with a zero byte leaves no name",
                       FileChunks({Chunk("PATH", Bytes{'a', 0, 'b'}), Range(1, 2)}), 0, 1, L"",
                       true, false},
        EntryChunkCase{"empty PATH leaves no name",
                       FileChunks({Chunk("NAME", ToBytes("n")), Chunk("PATH", {}), Range(1, 2)}), 0,
                       1, L"", true, false},
        EntryChunkCase{"PATH of 240 bytes is kept",
                       FileChunks({Chunk("PATH", ToBytes(k240)), Range(1, 2)}), 0, 1,
                       std::wstring(240, L'p'), true, false},
        EntryChunkCase{"PATH of 241 bytes leaves no name",
                       FileChunks({Chunk("PATH", ToBytes(k240 + "p")), Range(1, 2)}), 0, 1, L"",
                       true, false}));

// The plain entry gets only NAME and PTRL. The marked entry gets PATH and then an empty UNPK after
// them.
TEST(BuildDirectory, WritesPathAndUnpackOnlyWhenSet) {
    DirectoryContents contents;
    contents.entries.push_back({"a.txt", 1, 2, 3});
    DirectoryEntry both{"b.txt", 4, 5, 6};
    both.path = "d/\xC3\xA9/b.txt";
    both.unpack = true;
    contents.entries.push_back(both);
    // LIST is written last, so its bytes must be the tail of the output.
    const Bytes built = BuildDirectory(contents);
    const Bytes plain =
        FileChunks({Chunk("NAME", ToBytes("a.txt")), Chunk("PTRL", Numbers({1, 2, 3}))});
    const Bytes marked =
        FileChunks({Chunk("NAME", ToBytes("b.txt")), Chunk("PTRL", Numbers({4, 5, 6})),
                    Chunk("PATH", ToBytes("d/\xC3\xA9/b.txt")), Chunk("UNPK", {})});
    const Bytes list = Chunk("LIST", Join({plain, marked}));
    ASSERT_GE(built.size(), list.size());
    // Compares only the final list.size() bytes; the chunks before LIST are left to the
    // golden-bytes test.
    EXPECT_EQ(Bytes(built.end() - static_cast<std::ptrdiff_t>(list.size()), built.end()), list);

    const auto parsed = Parse(built);
    ASSERT_EQ(parsed->result, 0u);
    ASSERT_EQ(parsed->archive.entries.size(), 2u);
    EXPECT_FALSE(parsed->archive.entries[0].fromPath);
    EXPECT_FALSE(parsed->archive.entries[0].unpack);
    // The parser turns '/' into '\' and decodes the two-byte UTF-8 é into U+00E9.
    EXPECT_TRUE(parsed->archive.entries[1].name == L"d\\\u00E9\\b.txt");
    EXPECT_TRUE(parsed->archive.entries[1].unpack);
}

// Refused: climbing out, "." parts, drives, streams, rooting, UNC, empty parts, trailing
// separators, '/', device names (with or without extension, a trailing blank or a superscript
// digit), parts ending in a dot or a blank, wildcard and other reserved characters, tabs, and more
// than 32 parts.
TEST(IsSafeEntryPath, RefusesPathsThatLeaveTheFolderOrThatWindowsCannotMake) {
    // "p" plus 31 "\p" makes 32 parts, which is accepted; deep plus one more part makes 33, which
    // is refused.
    const std::wstring deep = [] {
        std::wstring path = L"p";
        for (int i = 1; i < 32; ++i) path += L"\\p";
        return path;
    }();
    for (const std::wstring& path : {std::wstring(L""),
                                     std::wstring(L".."),
                                     std::wstring(L"..\\x"),
                                     std::wstring(L"a\\..\\..\\x"),
                                     std::wstring(L"a\\.."),
                                     std::wstring(L"."),
                                     std::wstring(L"a\\.\\b"),
                                     std::wstring(L"C:\\x"),
                                     std::wstring(L"C:x"),
                                     std::wstring(L"a\\x:stream"),
                                     std::wstring(L"\\x"),
                                     std::wstring(L"\\\\server\\x"),
                                     std::wstring(L"a\\\\b"),
                                     std::wstring(L"a\\"),
                                     std::wstring(L"a/b"),
                                     std::wstring(L"a\\con"),
                                     std::wstring(L"NUL.txt"),
                                     std::wstring(L"com1 .log\\x"),
                                     std::wstring(L"lpt0"),
                                     std::wstring(L"COM\u00B9"),
                                     std::wstring(L"CONOUT$"),
                                     std::wstring(L"a\\trailing."),
                                     std::wstring(L"trailing \\x"),
                                     std::wstring(L"what?"),
                                     std::wstring(L"a*b"),
                                     std::wstring(L"a<b"),
                                     std::wstring(L"a|b"),
                                     std::wstring(L"a\"b"),
                                     std::wstring(L"tab\there"),
                                     deep + L"\\p"}) {
        // Converted back to UTF-8 so a failing path prints readably.
        EXPECT_FALSE(IsSafeEntryPath(path)) << Utf8FromWide(path);
    }
    for (const std::wstring& path :
         {std::wstring(L"setup.exe"), std::wstring(L"a\\b\\c.txt"), std::wstring(L"..name"),
          std::wstring(L"a..b\\.hidden"), std::wstring(L"console.txt"), std::wstring(L"COM10"),
          std::wstring(L"nul-not.txt"), std::wstring(L" leading blank"),
          std::wstring(L"Gr\u00FC\u00DFe\\\u03B5\u03BB\\\u0444\u0430\\\u65E5\u672C.txt"), deep}) {
        // COM10, console.txt and nul-not.txt contain device names without being one, so they are
        // accepted.
        EXPECT_TRUE(IsSafeEntryPath(path)) << Utf8FromWide(path);
    }
}

// A stub file holding a zlib record, an LZMA record (each with a block behind it) and stored
// bytes, and a directory made by BuildDirectory for the entries a test names.
class TreeExtraction : public testing::Test {
  protected:
    // Builds the stub in memory: 64 'i' bytes, the zlib record at 64, then the LZMA record and the
    // stored text. Every Put must come before the file is written.
    void SetUp() override {
        file_ = Bytes(64, 'i');
        // The two texts use different seeds so their contents differ.
        zlibData_ = Text(300000, 1);
        lzmaData_ = Text(200000, 2);
        zlib_ = Put(Packed(zlibData_, kMethodZlib));
        lzma_ = Put(Packed(lzmaData_, kMethodLzma));
        stored_ = Put(ToBytes("stored as it is"));
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
        out_ = temp_.MakeFolder(L"out");
    }

    struct Placed {
        uint32_t offset;
        uint32_t length;
    };
    // Words "w<n> " with n drawn from a linear congruential sequence modulo 9973, cut to `size`
    // bytes; seed 1 starts with "w5167 ". seed is updated in place, so each word continues the
    // sequence, and unsigned arithmetic wraps.
    static Bytes Text(size_t size, unsigned seed) {
        Bytes bytes;
        while (bytes.size() < size) {
            // 1 * 1103515245 + 12345 = 1103527590, and 1103527590 mod 9973 = 5167.
            const std::string word =
                "w" + std::to_string((seed = seed * 1103515245 + 12345) % 9973) + " ";
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
        bytes.resize(size);
        return bytes;
    }
    // The entry's range includes the filler block, so unpacking must read the record and ignore
    // the bytes after it.
    static Bytes Packed(const Bytes& data, int method) {
        Bytes record;
        PackRecord(data.data(), static_cast<uint32_t>(data.size()), method, record);
        // kRawBlockSize bytes of 0x5A stand behind the record.
        record.resize(record.size() + kRawBlockSize, 0x5A);  // its block, read past
        return record;
    }
    // Appends to file_ and returns where the bytes landed; the file on disk changes only when
    // file_ is written again.
    Placed Put(const Bytes& bytes) {
        const Placed placed{static_cast<uint32_t>(file_.size()),
                            static_cast<uint32_t>(bytes.size())};
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        return placed;
    }
    // Every entry also carries the NAME "fallback" and the time 1600000000, so a kept PATH shows
    // through in the output name.
    static DirectoryEntry Entry(const std::string& path, Placed placed, bool unpack) {
        DirectoryEntry entry{"fallback", placed.offset, placed.length, 1600000000};
        entry.path = path;
        entry.unpack = unpack;
        return entry;
    }
    // The entries as the stub reads them back from the directory.
    Result Extract(const std::vector<DirectoryEntry>& entries) {
        DirectoryContents contents;
        contents.entries = entries;
        Bytes directory = BuildDirectory(contents);
        CMFile stream;
        stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
        archive_.entries.clear();
        const Result parsed = ParseDirectory(stream, archive_);
        // A failed parse is returned as is, and nothing is extracted.
        return parsed != kOk ? parsed : ExtractAllFiles(archive_, out_);
    }
    // The UTF-8 path is made wide and joined under out_ with its '/' kept.
    Bytes Out(const std::string& path) const {
        std::wstring wide;
        WideFromUtf8(path, wide);
        return ReadAll(out_ + L"/" + wide);
    }
    bool OutIsEmpty() const { return std::filesystem::is_empty(std::filesystem::path(out_)); }

    TempFolder temp_;
    SfxArchive archive_;
    Bytes file_;
    Bytes zlibData_;
    Bytes lzmaData_;
    Placed zlib_{};
    Placed lzma_{};
    Placed stored_{};
    std::wstring out_;
};

// The accented and Greek entries share the folder "Grüße". The zlib record is both unpacked
// (Greek) and copied as stored (CJK), and the LZMA record is unpacked twice.
TEST_F(TreeExtraction, MakesTheFoldersOfPathsInEveryScriptAndUnpacksWhatItIsToldTo) {
    const std::string accented =
        "Gr\xC3\xBC\xC3\x9F"
        "e/caf\xC3\xA9.txt";
    const std::string greek =
        "Gr\xC3\xBC\xC3\x9F"
        "e/\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"
        "\xCE\xB9\xCE\xBA\xCE\xAC/\xCE\xB1.bin";
    const std::string cyrillic = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B/\xD0\xB4.txt";
    const std::string cjk =
        "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA9/"
        "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat";
    ASSERT_EQ(Extract({Entry(accented, stored_, false), Entry(greek, zlib_, true),
                       Entry(cyrillic, lzma_, true), Entry(cjk, zlib_, false),
                       Entry("top.txt", lzma_, true)}),
              0u);
    EXPECT_EQ(Out(accented), ToBytes("stored as it is"));
    EXPECT_TRUE(Out(greek) == zlibData_);
    EXPECT_TRUE(Out(cyrillic) == lzmaData_);
    // The stored copy includes the 0x5A filler, since the entry's length covers it.
    EXPECT_TRUE(Out(cjk) ==
                Bytes(file_.begin() + zlib_.offset, file_.begin() + zlib_.offset + zlib_.length))
        << "without UNPK, written as stored";
    EXPECT_TRUE(Out("top.txt") == lzmaData_);
    int64_t seconds = 0;
    std::wstring wide;
    WideFromUtf8(cyrillic, wide);
    // The Cyrillic entry, unpacked from LZMA inside a folder, still gets the directory's time.
    ASSERT_TRUE(FileModifiedTime(out_ + L"/" + wide, seconds));
    EXPECT_EQ(seconds, 1600000000);
}

// Each method appends its own record to file_, so the stub grows on each pass and the earlier
// records stay in place.
TEST_F(TreeExtraction, TheMainProgramIsUnpackedThroughItsBuffersWhateverItsSize) {
    // 3u << 20 is 3145728 bytes, 3 MiB.
    const Bytes big = Text(3u << 20, 3);  // larger than the unpacking's buffers
    for (const int method : {kMethodZlib, kMethodLzma}) {
        const Placed placed = Put(Packed(big, method));
        // The stream is closed and file_ written out again, since Put only changed the bytes in
        // memory.
        archive_.stream.Close();
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
        archive_.mainProgramOffset = placed.offset;
        archive_.mainProgramLength = placed.length;
        ASSERT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 0u) << method;
        EXPECT_TRUE(ReadAll(temp_.Path(L"setup.pkg")) == big) << method;
    }
}

// A label and the raw PATH bytes, which may be any bytes, UTF-8 or not.
struct RefusedPathCase {
    const char* what;
    Bytes path;
};

class RefusedPath : public TreeExtraction, public testing::WithParamInterface<RefusedPathCase> {};

// The bad entry comes first, so its refusal must stop the run before "after.txt" is written.
TEST_P(RefusedPath, IsRefusedWith123AndNothingIsWritten) {
    DirectoryEntry bad = Entry("", stored_, false);
    // Copies the bytes one by one, so bytes that are not UTF-8 reach BuildDirectory unchanged.
    bad.path.assign(GetParam().path.begin(), GetParam().path.end());
    EXPECT_EQ(Extract({bad, Entry("after.txt", stored_, false)}), kErrorInvalidName)
        << GetParam().what;
    EXPECT_TRUE(OutIsEmpty()) << GetParam().what;
    // Nothing may land beside "out" either, as "../x" would have put it.
    EXPECT_TRUE(ReadAll(temp_.Path(L"x")).empty()) << GetParam().what;
}

// Each path breaks one rule: climbing out, a drive, a stream colon, rooting, an empty part, a
// backslash in the stored bytes, a device name as a folder, a folder ending in a dot, or bytes
// that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPath,
    testing::Values(RefusedPathCase{"climbing out through a folder part", ToBytes("a/../../x")},
                    RefusedPathCase{"climbing out at once", ToBytes("../x")},
                    RefusedPathCase{"a drive", ToBytes("C:/x")},
                    RefusedPathCase{"a stream colon", ToBytes("a/x:stream")},
                    RefusedPathCase{"rooted", ToBytes("/x")},
                    RefusedPathCase{"an empty part", ToBytes("a//x")},
                    RefusedPathCase{"a backslash", ToBytes("a\\x")},
                    RefusedPathCase{"a device name as a folder", ToBytes("con/x")},
                    RefusedPathCase{"a folder that ends in a dot", ToBytes("a./x")},
                    RefusedPathCase{"not UTF-8", Bytes{'a', '/', 0xFF, 'x'}}));

// A folder part that is a plain file gives kErrorPathNotFound. A part that is a link to a folder
// gives kErrorAccessDenied, whether it sits at the top or further in.
TEST_F(TreeExtraction, AFolderPartThatIsAFileOrALinkLeadsNowhere) {
    temp_.Write(L"out/plain", ToBytes("a file"));
    // "plain" exists in "out" as a file, so no folder can be made there.
    EXPECT_EQ(Extract({Entry("plain/x.txt", stored_, false)}), kErrorPathNotFound);
#ifndef _WIN32  // a link to a folder outside, where the stub's folder should be
    const std::wstring victim = temp_.MakeFolder(L"victim");
    std::filesystem::create_directory_symlink(std::filesystem::path(victim),
                                              std::filesystem::path(out_) / "link");
    // A link at the first part of the path is refused.
    EXPECT_EQ(Extract({Entry("link/x.txt", stored_, false)}), kErrorAccessDenied);
    // Nor at a folder further in.
    temp_.MakeFolder(L"out/ok");
    std::filesystem::create_directory_symlink(std::filesystem::path(victim),
                                              std::filesystem::path(out_) / "ok" / "link");
    EXPECT_EQ(Extract({Entry("ok/link/x.txt", stored_, false)}), kErrorAccessDenied);
    // The folder the links point to must stay empty.
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(victim)));
#endif
}

// Each range is wrong in its own way: a record with one byte changed, the zlib record cut in half,
// and stored text with no record magic. Each gives kErrorFileInvalid and leaves no file.
TEST_F(TreeExtraction, AnEntryToUnpackThatHoldsNoGoodRecordGives1006AndLeavesNoFile) {
    Bytes damaged = Packed(zlibData_, kMethodZlib);
    damaged[damaged.size() / 2] ^= 0x55;
    const Placed bad = Put(damaged);
    archive_.stream.Close();
    ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
    // Half the zlib record's length, starting at its offset.
    const Placed cut{zlib_.offset, zlib_.length / 2};
    // The offset in each failure message tells which of the three ranges failed.
    for (const Placed& placed : {bad, cut, stored_}) {
        EXPECT_EQ(Extract({Entry("d/x.bin", placed, true)}), kErrorFileInvalid) << placed.offset;
        EXPECT_TRUE(Out("d/x.bin").empty()) << placed.offset;
        CUFile file;
        EXPECT_FALSE(file.OpenForRead(out_ + L"/d/x.bin")) << placed.offset;
    }
}

}  // namespace
}  // namespace sfx
