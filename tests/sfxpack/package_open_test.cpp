// A written package opened, verified, listed and extracted by the library as the commands
// call it: one open and one reading of the file, and a content digest that leaves the
// signatures out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "record/record.h"
#include "support/pack_testing.h"
#include "support/test_files.h"
#include "test_stub.h"

namespace sfx::pack {
namespace {

using library_testing::kTime;
using library_testing::Noise;
using library_testing::PackageLibraryTest;
using library_testing::ReadFile;
using library_testing::WriteFile;

// Counts the opens of one file through the core's disk calls.
struct OpenCount {
    std::wstring path;
    int opens = 0;
} g_count;
DiskCalls g_platform;

int CountingOpen(const std::wstring& path, OpenMode mode) {
    if (path == g_count.path) ++g_count.opens;
    return g_platform.open(path, mode);
}

// The package is opened once, held, and its keys, check, directory, listing, extraction and
// content digest are all read through that open file: what is checked is what is written.
TEST_F(PackageLibraryTest, WrittenPackageOpensListsAndExtractsWhatWasAsked) {
    const fs::path package = Path("package.exe");
    WritePackage(Request(1), package);
    g_count = {Wide(package)};
    g_platform = PlatformDiskCalls();
    DiskCalls counting = g_platform;
    counting.open = CountingOpen;
    const DiskCalls previous = SetDiskCalls(counting);
    struct Restore {
        DiskCalls calls;
        ~Restore() { SetDiskCalls(calls); }
    } restore{previous};

    SfxArchive archive;
    HoldPackage(package, archive);
    const KeySet keys = LoadKeys("", package, archive);  // those of the stub inside it
    ASSERT_EQ(OpenPackage(package, keys, archive), kOk);
    EXPECT_EQ(archive.storedName, L"Example Setup");
    EXPECT_EQ(archive.storedCommandLine, L"/quiet %CMDLINE%");
    struct Listed {
        const char* name;
        const char* method;
        const char* original;  // the input it holds
    };
    const Listed expected[] = {{"setup.record", "zlib", "setup.exe"},
                               {"notes.txt", "zlib", "notes.txt"},
                               {"data.bin", "lzma", "data.bin"},
                               {"signed.txt", "stored", "signed.txt"}};
    ASSERT_EQ(archive.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Utf8FromWide(archive.entries[i].name), expected[i].name);
        EXPECT_STREQ(StoredMethod(archive, archive.entries[i]), expected[i].method);
        EXPECT_EQ(archive.entries[i].time, kTime);
    }
    // The listed copy of the main program is its range, record and raw block alike.
    EXPECT_EQ(archive.entries[0].offset, archive.mainProgramOffset);
    EXPECT_EQ(archive.entries[0].length, archive.mainProgramLength);

    const ClosingBlock block = FindClosingBlock(archive.stream);
    ASSERT_EQ(block.found, kOk);
    EXPECT_EQ(block.kind, SIG_KIND_RAW);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, block, keys, &matched), kOk);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(ContentDigest(package, archive).size(), 32u);

    const fs::path folder = Path("extracted");
    CheckExtractionFolder(folder);
    ExtractPackage(archive, package, folder, true);
    EXPECT_EQ(g_count.opens, 1);
    EXPECT_EQ(ReadFile(folder / kMainProgramName), ReadFile(Path("setup.exe")));
    for (const Listed& listed : expected) {
        SCOPED_TRACE(listed.name);
        EXPECT_EQ(ReadFile(folder / listed.name), ReadFile(Path(listed.original)));
    }
}

TEST_F(PackageLibraryTest, ListingReadsPastADamagedPayloadThatVerifyingRefuses) {
    const fs::path package = Path("package.exe");
    WritePackage(Request(1), package);
    std::string bytes = ReadFile(package);
    SfxArchive listed;
    ASSERT_EQ(ReadPackageDirectory(package, listed), kOk);
    const size_t inData = listed.entries[2].offset + listed.entries[2].length / 2;
    listed.stream.Close();
    bytes[inData] = static_cast<char>(bytes[inData] ^ 0x01);
    WriteFile(package, bytes);

    SfxArchive directory;
    EXPECT_EQ(ReadPackageDirectory(package, directory), kOk);
    EXPECT_EQ(directory.entries.size(), 4u);
    const KeySet keys = LoadKeys("", package, directory);
    directory.stream.Close();
    SfxArchive archive;
    EXPECT_NE(OpenPackage(package, keys, archive), kOk);
    int matched = 0;
    EXPECT_NE(CheckClosingBlock(package, FindClosingBlock(package), keys, &matched), kOk);
    EXPECT_EQ(matched, -1);
}

// The bytes read from disk while counting.
uint64_t g_bytesRead = 0;
int32_t CountBytesRead(int fd, void* buffer, uint32_t count) {
    const int32_t moved = PlatformDiskCalls().read(fd, buffer, count);
    if (moved > 0) g_bytesRead += static_cast<uint32_t>(moved);
    return moved;
}

// Opening a package reads it once, and what that reading found of the closing block (where it
// is, of which kind, whether and by which key it verifies) is what a second look finds: verify
// reports it without reading the package again. The file is large enough that a second pass
// over it would show in the count.
TEST_F(PackageLibraryTest, OpeningReadsThePackageOnceAndSaysWhatItFoundOfTheClosingBlock) {
    const std::string noise = Noise(4 << 20, 12345);
    WriteFile(Path("noise.bin"), noise);
    struct Case {
        const char* name;
        bool p256;      // signed by P-256 test key 2, else by DSA test key 1
        bool keyTaken;  // the signing key's place emptied from the keys checked against
        Result verified;
        int matchedKey;
    };
    const Case cases[] = {{"DSA key 1", false, false, kOk, 1},
                          {"P-256 key 2", true, false, kOk, 2},
                          {"P-256 key 2, not trusted", true, true, kBadSignature, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRequest request = Request(1);
        if (c.p256) request = P256Request(2);
        request.files.push_back({Path("noise.bin"), Method::kStored});
        const fs::path package = Path("package.exe");
        WritePackage(request, package);
        const uint64_t size = fs::file_size(package);

        SfxArchive archive;
        HoldPackage(package, archive);
        KeySet keys = LoadKeys("", package, archive);
        if (c.keyTaken) keys.keys.p256[2] = P256PublicKey{};
        BlockCheck check;
        g_bytesRead = 0;
        DiskCalls counting = PlatformDiskCalls();
        counting.read = CountBytesRead;
        const DiskCalls previous = SetDiskCalls(counting);
        const Result code = OpenPackage(package, keys, archive, &check);
        SetDiskCalls(previous);
        EXPECT_EQ(code, c.verified == kOk ? kOk : kErrorFileInvalid);
        EXPECT_GE(g_bytesRead, size - (4 << 10));  // everything the signature covers
        EXPECT_LT(g_bytesRead, size + size / 4);   // and that once

        const ClosingBlock block = FindClosingBlock(archive.stream);
        ASSERT_EQ(check.block.found, kOk);
        ASSERT_EQ(block.found, kOk);
        EXPECT_EQ(check.block.kind, block.kind);
        EXPECT_EQ(check.block.kind, c.p256 ? SIG_KIND_P256 : SIG_KIND_RAW);
        EXPECT_EQ(check.block.offset, block.offset);
        EXPECT_EQ(std::memcmp(check.block.keyId, block.keyId, kKeyIdSize), 0);
        int matched = -2;
        EXPECT_EQ(check.verified, CheckClosingBlock(archive.stream, block, keys, &matched));
        EXPECT_EQ(check.verified, c.verified);
        EXPECT_EQ(check.matchedKey, matched);
        EXPECT_EQ(check.matchedKey, c.matchedKey);
    }
}

TEST_F(PackageLibraryTest, ContentDigestIsTheSameForAnyKeyAndChangesWithTheContent) {
    // Keys 1 and 0 both close packages the stub accepts; the digest leaves their signatures out.
    WritePackage(Request(1), Path("by-key-1.exe"));
    WritePackage(Request(0), Path("by-key-0.exe"));
    PackageRequest later = Request(1);
    later.time = kTime + 1;
    WritePackage(later, Path("later.exe"));
    ASSERT_NE(ReadFile(Path("by-key-1.exe")), ReadFile(Path("by-key-0.exe")));

    EXPECT_EQ(ContentDigestOf("by-key-1.exe"), ContentDigestOf("by-key-0.exe"));
    EXPECT_NE(ContentDigestOf("by-key-1.exe"), ContentDigestOf("later.exe"));
}

// Each kind of closing block, with two values over the same bytes in front of it: the
// signature of a raw, P-256 or hex block is left out (of a hex block the 80 digits between its
// magics, not its opening magic), while a digest block's MD5 belongs to the content.
TEST_F(PackageLibraryTest, ContentDigestLeavesOutTheSignatureOfEachKindOfClosingBlock) {
    WritePackage(Request(1), Path("package.exe"));
    std::string content = ReadFile(Path("package.exe"));
    content.resize(content.size() - kRawBlockSize);
    const auto text = [](const char* magic, char digit, size_t digits) {
        return std::string(magic) + std::string(digits, digit) + magic;
    };
    const auto p256 = [](char value) {
        return std::string(kP256BlockKeyIdOffset + kKeyIdSize, value) +
               static_cast<char>(kP256BlockVersion) +
               std::string(kP256BlockSize - kP256BlockVersionOffset - 1 - kBlockMagicSize, '\0') +
               kP256BlockMagic;
    };
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    };
    const Case cases[] = {
        {"raw", std::string(kSignatureSize, '\x11') + kRawBlockMagic,
         std::string(kSignatureSize, '\x22') + kRawBlockMagic, true},
        {"P-256", p256('\x11'), p256('\x22'), true},
        {"hex", text(kHexBlockMagic, '1', 2 * kSignatureSize),
         text(kHexBlockMagic, '2', 2 * kSignatureSize), true},
        {"digest", text(kDigestBlockMagic, '1', 2 * kDigestSize),
         text(kDigestBlockMagic, '2', 2 * kDigestSize), false},
    };
    const auto digest = [&](const std::string& bytes) {
        WriteFile(Path("closed.exe"), bytes);
        SfxArchive archive;
        HoldPackage(Path("closed.exe"), archive);
        return ContentDigest(Path("closed.exe"), archive);
    };
    std::string changed = content;
    changed[content.size() / 2] = static_cast<char>(changed[content.size() / 2] ^ 0x01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digest(content + c.first) == digest(content + c.second), c.same);
        EXPECT_NE(digest(content + c.first), digest(changed + c.first));
    }
}

}  // namespace
}  // namespace sfx::pack
