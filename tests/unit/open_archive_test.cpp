// Opening a package: the trailer found through the closing block, the refusals, and the one
// open file every read of a run goes through. Packages are assembled byte by byte here.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/common.h"
#include "record/record.h"
#include "signing/signing.h"
#include "support/core_testing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::AppendP256Signature;
using testing_support::AppendU32;
using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::File;
using testing_support::Join;
using testing_support::Mode;
using testing_support::Numbers;
using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::TestKey;
using testing_support::ToBytes;
using testing_support::ZlibStoredRecord;

#ifndef _WIN32  // a sparse file of 2 GiB costs nothing here
TEST(OpenArchive, APackageOf2GiBOrMoreIsRefusedAtOpen) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"huge.exe", ToBytes("MZ"));
    std::filesystem::resize_file(std::string(path.begin(), path.end()), 0x80000000ull);
    CUFile file;
    EXPECT_FALSE(file.OpenForRead(path));
    EXPECT_EQ(file.LastError(), kErrorFileTooLarge);
    SfxArchive archive;
    EXPECT_EQ(OpenArchive(archive, path), kErrorFileInvalid);
}
#endif

// A package assembled here: image, one zlib record per file with a block behind it, the
// directory record, the trailer and the closing block.
struct Assembled {
    Bytes bytes;
    uint32_t trailerMagicAt = 0;
};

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
    ScratchFolder temp;
    return OpenArchive(archive, temp.Write(L"package.exe", package));
}

TEST(OpenArchive, TrailerRightBeforeARawOrP256BlockAndTwoBytesBeforeADigestBlock) {
    for (const Closing closing : {Closing::kRaw, Closing::kDigest, Closing::kP256}) {
        SfxArchive archive;
        EXPECT_EQ(Open(Assemble(closing, GoodDirectory()).bytes, archive), 0u);
        EXPECT_EQ(archive.storedName, L"Name");
        EXPECT_EQ(archive.storedCommandLine, L"/c");
        EXPECT_TRUE(archive.stream.IsOpen()) << "kept open for extraction";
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
        ScratchFolder temp;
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
    ScratchFolder temp;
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
    ScratchFolder temp;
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

}  // namespace
}  // namespace sfx
