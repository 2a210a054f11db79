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

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Numbers(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (const uint32_t v : values) AppendU32(out, v);
    return out;
}

Bytes Mode(const std::string& text = "extract") {
    return Chunk("MODE", ToBytes(text));
}
Bytes File(const std::string& name, uint32_t offset, uint32_t length, uint32_t time) {
    return Chunk("FILE", Join({Chunk("NAME", ToBytes(name)),
                               Chunk("PTRL", Numbers({offset, length, time}))}));
}

struct Parsed {
    Result result;
    SfxArchive archive;
};

std::unique_ptr<Parsed> Parse(Bytes directory) {
    auto parsed = std::make_unique<Parsed>();
    CMFile stream;
    if (!directory.empty())
        stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
    parsed->result = ParseDirectory(stream, parsed->archive);
    return parsed;
}

struct DirectoryCase {
    const char* name;
    Bytes directory;
    Result expected;
    size_t entries;
};

class DirectoryTest : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryTest, WalksAndDecides) {
    const DirectoryCase& c = GetParam();
    const auto parsed = Parse(c.directory);
    EXPECT_EQ(parsed->result, c.expected) << c.name;
    EXPECT_EQ(parsed->archive.entries.size(), c.entries) << c.name;
}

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

TEST(ParseDirectory, ReadsNameCommandLineMainRangeAndEntries) {
    const auto parsed = Parse(Join(
        {Chunk("SFXN", ToBytes("Setup\0ignored")), Mode(),
         Chunk("CMDL", Join({ToBytes("/x "), Bytes{0xE9}})), Chunk("CMDP", Numbers({100, 200})),
         Chunk("LIST", Join({File("one.txt", 10, 20, 30),
                             Chunk("FILE", Chunk("NAME", ToBytes("a\0b")))}))}));
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    EXPECT_EQ(a.storedName, L"Setup");
    EXPECT_EQ(a.storedCommandLine, std::wstring(L"/x ") + wchar_t(0xE9));
    EXPECT_EQ(a.mainProgramOffset, 100u);
    EXPECT_EQ(a.mainProgramLength, 200u);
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
    contents.storedName = "S\xE9tup";
    contents.storedCommandLine = "/q";
    contents.mainProgramOffset = 0x100;
    contents.mainProgramLength = 0x20;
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

    const auto parsed = Parse(golden);
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    EXPECT_EQ(a.storedName, std::wstring(L"S") + wchar_t(0xE9) + L"tup");
    EXPECT_EQ(a.storedCommandLine, L"/q");
    EXPECT_EQ(a.mainProgramOffset, 0x100u);
    EXPECT_EQ(a.mainProgramLength, 0x20u);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, L"a.txt");
    EXPECT_EQ(a.entries[0].offset, 0x120u);
    EXPECT_EQ(a.entries[0].length, 5u);
    EXPECT_EQ(a.entries[0].time, 1700000000);

    Bytes trailer = {0x34, 0x12, 0, 0};
    const Bytes magic = ToBytes("QELsetupSelfExt2");
    trailer.insert(trailer.end(), magic.begin(), magic.end());
    EXPECT_EQ(BuildTrailer(0x1234), trailer);
}

#ifndef _WIN32  // a sparse file of 2 GiB costs nothing here
TEST(OpenArchive, APackageOf2GiBOrMoreIsRefusedAtOpen) {
    TempFolder temp;
    const std::wstring path = temp.Write(L"huge.exe", ToBytes("MZ"));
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
    EXPECT_EQ(parsed->archive.entries[0].time, 2147483648LL);
    EXPECT_EQ(parsed->archive.entries[1].time, 4294967295LL);
}

// A package assembled here: image, one zlib record per file with a block behind it, the
// directory record, the trailer and the closing block.
struct Assembled {
    Bytes bytes;
    uint32_t trailerMagicAt = 0;
};

Bytes ZlibStoredRecord(const Bytes& data) {
    // Stored deflate block of `data` (under 64 KiB), with its Adler-32.
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const auto n = static_cast<uint16_t>(data.size());
    Bytes stream = {0x78,
                    0x01,
                    0x01,
                    static_cast<uint8_t>(n),
                    static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(~n),
                    static_cast<uint8_t>(~n >> 8)};
    stream.insert(stream.end(), data.begin(), data.end());
    const uint32_t adler = (b << 16) | a;
    for (int i = 3; i >= 0; --i) stream.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    Bytes record = ToBytes("QELsetupFPkgFile");
    AppendU32(record, static_cast<uint32_t>(data.size()));
    AppendU32(record, static_cast<uint32_t>(stream.size()));
    record.insert(record.end(), stream.begin(), stream.end());
    return record;
}

enum class Closing { kRaw, kDigest, kHex, kP256 };

// Where Assemble puts its `payload`: right after the stub's image and its first block.
constexpr uint32_t kPayloadAt = 112;

Assembled Assemble(Closing closing, const Bytes& directoryBody, const Bytes& payload = {}) {
    Assembled out;
    out.bytes = ToBytes("MZ fake image");
    out.bytes.resize(64, 0);
    out.bytes.insert(out.bytes.end(), 48, 0);  // the first raw block, unchecked
    out.bytes.insert(out.bytes.end(), payload.begin(), payload.end());
    const uint32_t directoryOffset = static_cast<uint32_t>(out.bytes.size());
    const Bytes directory = ZlibStoredRecord(directoryBody);
    out.bytes.insert(out.bytes.end(), directory.begin(), directory.end());
    out.bytes.insert(out.bytes.end(), 48, 0);  // its block, unchecked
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
            out.bytes.push_back('\r');
            out.bytes.push_back('\n');
            AppendDigestBlock(out.bytes);
            break;
    }
    return out;
}

Bytes GoodDirectory() {
    return Join({Mode(), Chunk("SFXN", ToBytes("Name")), Chunk("CMDL", ToBytes("/c"))});
}

Result Open(const Bytes& package, SfxArchive& archive) {
    TempFolder temp;
    return OpenArchive(archive, temp.Write(L"package.exe", package));
}

TEST(OpenArchive, TrailerRightBeforeARawOrP256BlockAndTwoBytesBeforeADigestBlock) {
    for (const Closing closing : {Closing::kRaw, Closing::kDigest, Closing::kP256}) {
        SfxArchive archive;
        EXPECT_EQ(Open(Assemble(closing, GoodDirectory()).bytes, archive), 0u);
        EXPECT_EQ(archive.storedName, L"Name");
        EXPECT_EQ(archive.storedCommandLine, L"/c");
        EXPECT_TRUE(archive.stream.m_open) << "kept open for extraction";
    }
}

TEST(OpenArchive, RefusalsGive1006) {
    SfxArchive a;
    EXPECT_EQ(Open(Assemble(Closing::kHex, GoodDirectory()).bytes, a), 1006u) << "hex block";
    Assembled magic = Assemble(Closing::kRaw, GoodDirectory());
    magic.bytes[magic.trailerMagicAt + 15] = '3';
    // The damaged magic is signed again, so only the trailer is wrong.
    magic.bytes.resize(magic.bytes.size() - 48);
    AppendRawSignature(magic.bytes, TestKey(0));
    SfxArchive b;
    EXPECT_EQ(Open(magic.bytes, b), 1006u) << "trailer magic";
    Assembled damaged = Assemble(Closing::kRaw, GoodDirectory());
    damaged.bytes[10] ^= 1;
    SfxArchive c;
    EXPECT_EQ(Open(damaged.bytes, c), 1006u) << "signed range changed";
    SfxArchive d;
    EXPECT_EQ(Open(ToBytes("no signature at all"), d), 1006u);
}

// A P-256-closed package opens under keys that hold the key its block names, modern only or
// not, and under no others; keys that are modern only refuse a package closed by a DSA block.
TEST(OpenArchive, AP256ClosedPackageOpensUnderTheKeysThatHoldItsKey) {
    const Bytes record = ZlibStoredRecord(ToBytes("hello"));
    const auto length = static_cast<uint32_t>(record.size());
    const Bytes directory = Join({GoodDirectory(), Chunk("CMDP", Numbers({kPayloadAt, length})),
                                  Chunk("LIST", File("readme.txt", kPayloadAt, length, 0))});
    const Bytes p256 = Assemble(Closing::kP256, directory, record).bytes;
    const Bytes raw = Assemble(Closing::kRaw, directory, record).bytes;
    TrustedKeys onlyKey0{};
    onlyKey0.p256[2] = testing_support::TestP256PublicKey(0);
    TrustedKeys modernOnly = kBuiltInTrustedKeys;
    modernOnly.policy[0] = kPolicyModernOnly;
    TrustedKeys otherKeys = kBuiltInTrustedKeys;
    otherKeys.p256[0] = otherKeys.p256[1];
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
        if (c.expected != kOk) continue;
        EXPECT_EQ(archive.storedName, L"Name");
        ASSERT_EQ(archive.entries.size(), 1u);
        EXPECT_EQ(archive.entries[0].name, L"readme.txt");
        EXPECT_EQ(ExtractMainProgram(archive, temp.Path(L"setup.pkg")), kOk);
        EXPECT_EQ(ReadAll(temp.Path(L"setup.pkg")), ToBytes("hello"));
    }
    // Damage within the signed range of a P-256-closed package is refused like any other.
    Bytes damaged = p256;
    damaged[kPayloadAt + 30] ^= 1;
    SfxArchive archive;
    EXPECT_EQ(Open(damaged, archive), kErrorFileInvalid);
}

TEST(OpenArchive, DirectoryOffsetAtOrPastTheTrailerIsRefused) {
    for (const uint32_t offset : {0u, 1u}) {  // 0: at the trailer's start; 1: past it
        Assembled package = Assemble(Closing::kRaw, GoodDirectory());
        package.bytes.resize(package.bytes.size() - 48);
        const uint32_t trailerStart = package.trailerMagicAt - 4;
        const uint32_t directory = trailerStart + offset;
        std::memcpy(&package.bytes[trailerStart], &directory, 4);
        AppendRawSignature(package.bytes, TestKey(0));
        SfxArchive archive;
        EXPECT_EQ(Open(package.bytes, archive), 1006u);
    }
}

TEST(OpenArchive, DirectoryResultsPassThrough) {
    SfxArchive a;
    EXPECT_EQ(Open(Assemble(Closing::kRaw, Chunk("SFXN", ToBytes("x"))).bytes, a), 87u);
    SfxArchive b;
    EXPECT_EQ(Open(Assemble(Closing::kRaw, Join({Mode(), Chunk("CMDP", Bytes(12, 0))})).bytes, b),
              0xFFFFFFFFu);
}

TEST(OpenArchive, NoCmdpOpensButTheMainProgramCannotBeExtracted) {
    TempFolder temp;
    SfxArchive archive;
    ASSERT_EQ(
        OpenArchive(archive, temp.Write(L"p.exe", Assemble(Closing::kRaw, GoodDirectory()).bytes)),
        0u);
    EXPECT_EQ(archive.mainProgramLength, 0u);
    EXPECT_EQ(ExtractMainProgram(archive, temp.Path(L"setup.pkg")), 1006u);
    EXPECT_TRUE(ReadAll(temp.Path(L"setup.pkg")).empty());
}

// What is checked must be what is used: the package is opened once, held against writers,
// and its closing block, signature, directory, main program and listed files are all read
// through that one open file.
struct OpenCount {
    std::wstring package;
    int opens = 0;
    int held = 0;
} g_openCount;
DiskCalls g_platformCalls;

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
    g_openCount = {temp.Write(L"package.exe", Assemble(Closing::kRaw, directory, record).bytes)};
    g_platformCalls = PlatformDiskCalls();
    DiskCalls counting = g_platformCalls;
    counting.open = CountingOpen;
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
    EXPECT_EQ(ReadAll(temp.Path(L"out") + L"/readme.txt"), record);
    EXPECT_EQ(g_openCount.opens, 1);
    EXPECT_EQ(g_openCount.held, 1);
}

// Extraction from a plain file opened as the archive stream.
class Extraction : public testing::Test {
  protected:
    void SetUp() override {
        // Bytes 0..99 of the "stub": a record of "hello" at 20.
        Bytes file(20, 'i');
        const Bytes record = ZlibStoredRecord(ToBytes("hello"));
        file.insert(file.end(), record.begin(), record.end());
        file.resize(100, 'z');
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file)));
        recordLength_ = static_cast<uint32_t>(record.size());
    }

    Result Extract(std::vector<PackedFileEntry> entries) {
        archive_.entries = std::move(entries);
        return ExtractAllFiles(archive_, temp_.Path(L"out"));
    }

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
    EXPECT_EQ(ExtractMainProgram(archive_, temp_.Path(L"no-such-folder/setup.pkg")), 82u);
}

// A disk that fails one kind of call the same way every time.
int32_t MovesNothing(int, const void*, uint32_t) {
    return 0;
}
int32_t ReadsNothing(int, void*, uint32_t) {
    return 0;
}

struct DiskFailureCase {
    const char* what;
    DiskCalls (*calls)();
    Result mainProgram;  // the step's own code, whatever the disk's reason
    Result entry;        // the disk's own number
};

class ExtractionDiskFailure : public Extraction,
                              public testing::WithParamInterface<DiskFailureCase> {};

TEST_P(ExtractionDiskFailure, MainProgramGivesItsOwnCodeAListedFileTheDisks) {
    temp_.MakeFolder(L"out");
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_;
    const DiskCalls previous = SetDiskCalls(GetParam().calls());
    const Result mainProgram = ExtractMainProgram(archive_, temp_.Path(L"setup.pkg"));
    const Result entry = Extract({{L"a.bin", 20, 10, 0}});
    SetDiskCalls(previous);
    EXPECT_EQ(mainProgram, GetParam().mainProgram) << GetParam().what;
    EXPECT_EQ(entry, GetParam().entry) << GetParam().what;
    // Neither leaves a file behind.
    CUFile file;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"setup.pkg"))) << GetParam().what;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"out") + L"/a.bin")) << GetParam().what;
}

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

TEST_F(Extraction, EntriesAreCopiedAsStoredWithTheirTimes) {
    temp_.MakeFolder(L"out");
    ASSERT_EQ(Extract({{L"a.bin", 20, 10, 1700000000},
                       {L"empty.txt", 5, 0, 86400},
                       {L"zero-time", 0, 3, 0},
                       {L"past-end.bin", 95, 10, 1},
                       {L"a.bin", 0, 4, 2}}),
              0u);
    EXPECT_EQ(Out(L"a.bin"), ToBytes("iiii")) << "the later entry of a name wins";
    EXPECT_EQ(ModifiedTime(L"a.bin"), 2);
    EXPECT_TRUE(Out(L"empty.txt").empty());
    EXPECT_EQ(ModifiedTime(L"empty.txt"), 86400);
    EXPECT_EQ(ModifiedTime(L"zero-time"), 0);
    EXPECT_EQ(Out(L"past-end.bin"), (Bytes{'z', 'z', 'z', 'z', 'z', 0, 0, 0, 0, 0}));
}

TEST_F(Extraction, TimesFrom2038OnAreStampedAsSuch) {
    temp_.MakeFolder(L"out");
    ASSERT_EQ(Extract({{L"late.bin", 20, 4, 2147483648LL}}), 0u);
    EXPECT_EQ(ModifiedTime(L"late.bin"), 2147483648LL);
}

TEST_F(Extraction, MissingSubfolderStopsWithPathNotFound) {
    temp_.MakeFolder(L"out");
    EXPECT_EQ(Extract({{L"first", 0, 2, 0}, {L"sub\\x", 0, 2, 0}, {L"after", 0, 2, 0}}),
              kErrorPathNotFound);
    EXPECT_EQ(Out(L"first"), ToBytes("ii"));
    EXPECT_EQ(ModifiedTime(L"after"), -1);
}

TEST(IsSafeEntryName, RefusesNamesThatLeaveTheFolder) {
    for (const wchar_t* name : {L"", L"..", L"..\\x", L"a\\..\\..\\x", L"../x", L"a/../../x",
                                L"\\x", L"/x", L"C:x", L"C:\\x", L"x:stream", L"\\\\server\\x"}) {
        EXPECT_FALSE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
    for (const wchar_t* name : {L"setup.exe", L"sub\\file.txt", L"..name", L"a..b", L"x.."}) {
        EXPECT_TRUE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
}

TEST_F(Extraction, UnsafeNameWritesNothingAndStopsTheExtraction) {
    temp_.MakeFolder(L"out");
    EXPECT_EQ(Extract({{L"..\\escaped", 0, 2, 0}, {L"after", 0, 2, 0}}), kErrorInvalidName);
    EXPECT_TRUE(ReadAll(temp_.Path(L"escaped")).empty());
    EXPECT_EQ(ModifiedTime(L"after"), -1);
    // The name is refused before a byte is read or allocated for its range.
    EXPECT_EQ(Extract({{L"..\\big", 0, 0x7FFFFFF0u, 0}}), kErrorInvalidName);
}

}  // namespace
}  // namespace sfx
