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

// A signer whose every call is counted, as a cloud KMS bills them, signing with a test key.
class CountingSigner : public DigestSigner {
  public:
    explicit CountingSigner(const P256SigningKey& key) : key_(key) {}
    P256PublicKey PublicKey() const override { return key_.PublicKey(); }
    bool SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                    std::string* error) const override {
        ++calls;
        return key_.SignDigest(digest, signature, error);
    }
    mutable int calls = 0;  // the writer signs on its own thread alone

  private:
    const P256SigningKey& key_;
};

// Whether `bytes` hold, ending at `end`, a P-256 block whose signature and key ID are zeros.
bool EndsInUnsignedP256Block(const std::string& bytes, size_t end) {
    const uint8_t zeros[kP256SignatureSize] = {};
    const uint8_t noKey[kKeyIdSize] = {};
    const std::vector<uint8_t> unsigned_ = MakeP256Block(zeros, noKey);
    return end >= kP256BlockSize && end <= bytes.size() &&
           bytes.compare(end - kP256BlockSize, kP256BlockSize,
                         std::string(unsigned_.begin(), unsigned_.end())) == 0;
}

// Signing the closing block alone calls the signer once a package, whatever it holds: the
// inner blocks keep their size and place with zeros for signature and key ID, and the package
// opens as the stub opens it, the same by content as one whose every block is signed. The
// layout of earlier packages still has every block signed.
TEST_F(PackageLibraryTest, SigningTheClosingBlockAloneCallsTheSignerOnce) {
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const CountingSigner signer(P256TestKey(1));
        PackageRequest request = P256Request(1);
        request.p256Signer = &signer;
        request.signClosingBlockOnly = true;
        request.jobs = jobs;
        const fs::path package = Path("once.exe");
        WritePackage(request, package);
        EXPECT_EQ(signer.calls, 1);

        const std::string bytes = ReadFile(package);
        SfxArchive archive;
        HoldPackage(package, archive);
        const KeySet keys = LoadKeys("", package, archive);
        ASSERT_EQ(OpenPackage(package, keys, archive), kOk);
        const ClosingBlock block = FindClosingBlock(archive.stream);
        ASSERT_EQ(block.found, kOk);
        uint8_t digest[32];
        ASSERT_EQ(Sha256OfSignedRange(archive.stream, block.offset, digest), kOk);
        EXPECT_TRUE(EndsInP256BlockOver(bytes, bytes.size(), digest, P256TestKey(1)));
        EXPECT_TRUE(EndsInUnsignedP256Block(bytes, archive.mainProgramOffset));
        for (const PackedFileEntry& entry : archive.entries) {
            SCOPED_TRACE(Utf8FromWide(entry.name));
            if (std::string(StoredMethod(archive, entry)) == "stored") continue;
            EXPECT_TRUE(EndsInUnsignedP256Block(bytes, entry.offset + entry.length));
        }
        EXPECT_TRUE(EndsInUnsignedP256Block(bytes, block.offset - kTrailerSize));

        WritePackage(P256Request(1), Path("every-block.exe"));
        EXPECT_EQ(ContentDigestOf("once.exe"), ContentDigestOf("every-block.exe"));
        EXPECT_EQ(ReadFile(Path("every-block.exe")).size(), bytes.size());
    }

    // As stored records: the stub's block, one for each of the three packed records (the main
    // program, notes.txt, data.bin), the directory's and the closing one.
    const CountingSigner signer(P256TestKey(1));
    PackageRequest request = P256Request(1);
    request.p256Signer = &signer;
    request.signClosingBlockOnly = true;
    request.asStoredRecords = true;
    WritePackage(request, Path("records.exe"));
    EXPECT_EQ(signer.calls, 6);
    request.p256Signer = &P256TestKey(1);
    request.signClosingBlockOnly = false;
    WritePackage(request, Path("records-by-key.exe"));
    EXPECT_EQ(ReadFile(Path("records.exe")), ReadFile(Path("records-by-key.exe")));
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
