// How the library signs a package: the key an empty slot comes to trust, P-256 blocks over
// what each covers, reproducible packages, and the keys and flag written into the copy.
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

using library_testing::P256TestKey;
using library_testing::PackageLibraryTest;
using library_testing::ReadFile;

TEST_F(PackageLibraryTest, AnEmptyKeySlotComesToTrustTheSigningKeyInThePackageAlone) {
    PackageRequest request = Request(3);  // a key the stub would not try for a raw block
    request.stub = Path("empty-stub.exe");
    const std::string stubBefore = ReadFile(request.stub);
    ASSERT_TRUE(TrustSigningKeyInEmptySlot(request));
    WritePackage(request, Path("package.exe"));

    SfxArchive archive;
    HoldPackage(Path("package.exe"), archive);
    const KeySet keys = LoadKeys("", Path("package.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(Path("package.exe"), FindClosingBlock(Path("package.exe")), keys,
                                &matched),
              kOk);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(ReadFile(request.stub), stubBefore);

    // A stub with keys of its own keeps them.
    PackageRequest own = Request(1);
    EXPECT_FALSE(TrustSigningKeyInEmptySlot(own));
    EXPECT_FALSE(own.writeKeys);
}

// Whether `bytes` end in a P-256 block, signed by `key` over `digest`.
bool EndsInP256BlockOver(const std::string& bytes, size_t end, const uint8_t digest[32],
                         const P256SigningKey& key) {
    if (end < kP256BlockSize || end > bytes.size()) return false;
    const auto* block = reinterpret_cast<const uint8_t*>(bytes.data()) + end - kP256BlockSize;
    uint8_t id[kKeyIdSize];
    key.KeyId(id);
    return MakeP256Block(block, id) == std::vector<uint8_t>(block, block + kP256BlockSize) &&
           VerifyP256Signature(digest, block, key.PublicKey()) == kOk;
}

// With a P-256 key every block is a P-256 block over SHA-256 of what it covers: the stub's
// image, each packed record, the directory's record and the whole signed range.
TEST_F(PackageLibraryTest, AP256KeyMakesEveryBlockAP256BlockOverWhatItCovers) {
    const fs::path package = Path("package.exe");
    WritePackage(P256Request(1), package);
    const std::string bytes = ReadFile(package);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

    SfxArchive archive;
    HoldPackage(package, archive);
    const KeySet keys = LoadKeys("", package, archive);
    ASSERT_EQ(OpenPackage(package, keys, archive), kOk);
    const ClosingBlock block = FindClosingBlock(archive.stream);
    ASSERT_EQ(block.found, kOk);
    EXPECT_EQ(block.kind, SIG_KIND_P256);
    EXPECT_EQ(block.offset, bytes.size() - kP256BlockSize);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, block, keys, &matched), kOk);
    EXPECT_EQ(matched, 1);
    uint8_t digest[32];
    ASSERT_EQ(Sha256OfSignedRange(archive.stream, block.offset, digest), kOk);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, bytes.size(), digest, P256TestKey(1)));

    // The stub's image, with the signing fields read as zeros, ends where the main program's
    // record starts.
    const uint32_t image = archive.mainProgramOffset - kP256BlockSize;
    Sha256OfSignedBuffer(data, image, digest);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, archive.mainProgramOffset, digest, P256TestKey(1)));
    for (const PackedFileEntry& entry : archive.entries) {
        SCOPED_TRACE(Utf8FromWide(entry.name));
        if (std::string(StoredMethod(archive, entry)) == "stored") continue;
        Sha256OfBuffer(data + entry.offset, entry.length - kP256BlockSize, digest);
        EXPECT_TRUE(
            EndsInP256BlockOver(bytes, entry.offset + entry.length, digest, P256TestKey(1)));
    }
    // The trailer ends where the closing block starts; the directory's record and its block
    // lie right before it.
    uint32_t directory = 0;
    std::memcpy(&directory, data + block.offset - kTrailerSize, sizeof(directory));
    const size_t directoryEnd = block.offset - kTrailerSize;
    Sha256OfBuffer(data + directory, directoryEnd - kP256BlockSize - directory, digest);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, directoryEnd, digest, P256TestKey(1)));
}

TEST_F(PackageLibraryTest, P256PackagesAreReproducibleAndCompareByContentAcrossKeys) {
    WritePackage(P256Request(0), Path("by-key-0.exe"));
    WritePackage(P256Request(0), Path("again.exe"));
    WritePackage(P256Request(2), Path("by-key-2.exe"));
    EXPECT_EQ(ReadFile(Path("by-key-0.exe")), ReadFile(Path("again.exe")));
    ASSERT_NE(ReadFile(Path("by-key-0.exe")), ReadFile(Path("by-key-2.exe")));
    WritePackage(Request(1), Path("dsa.exe"));

    EXPECT_EQ(ContentDigestOf("by-key-0.exe"), ContentDigestOf("by-key-2.exe"));
    EXPECT_NE(ContentDigestOf("by-key-0.exe"), ContentDigestOf("dsa.exe"));
}

TEST_F(PackageLibraryTest, TheModernOnlyFlagAndTheKeysAskedForAreWrittenIntoTheCopyAlone) {
    PackageRequest request = P256Request(3);
    request.stub = Path("empty-stub.exe");
    const std::string stubBefore = ReadFile(request.stub);
    ASSERT_TRUE(TrustSigningKeyInEmptySlot(request));
    request.modernOnly = true;
    WritePackage(request, Path("package.exe"));
    EXPECT_EQ(ReadFile(request.stub), stubBefore);

    TrustedKeys copy;
    ReadStubKeys(Path("package.exe"), copy);
    EXPECT_TRUE(IsModernOnly(copy));
    const P256PublicKey signing = P256TestKey(3).PublicKey();
    EXPECT_EQ(std::memcmp(&copy.p256[0], &signing, sizeof(signing)), 0);
    SfxArchive archive;
    HoldPackage(Path("package.exe"), archive);
    const KeySet keys = LoadKeys("", Path("package.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, FindClosingBlock(archive.stream), keys, &matched),
              kOk);
    EXPECT_EQ(matched, 0);

    // Another stub keeps its own keys, and a package not asked to be modern-only is not.
    PackageRequest own = P256Request(1);
    EXPECT_FALSE(TrustSigningKeyInEmptySlot(own));
    WritePackage(own, Path("own.exe"));
    ReadStubKeys(Path("own.exe"), copy);
    EXPECT_FALSE(IsModernOnly(copy));
}

}  // namespace
}  // namespace sfx::pack
