// The P-256 closing block through VerifyFileSignature: files signed here with Crypto++'s own
// ECDSA, checked against the key their block names, with the Windows signing fields left
// out; the policy that takes P-256 blocks alone; and the key IDs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "signing/signing.h"
#include "support/core_testing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::AppendP256Signature;
using testing_support::Bytes;
using testing_support::P256Block;
using testing_support::PeImage;
using testing_support::SameKey;
using testing_support::ScratchFolder;
using testing_support::SignP256;
using testing_support::TestKey;
using testing_support::TestP256KeyId;
using testing_support::TestP256PublicKey;
using testing_support::TextLines;
using testing_support::ToBytes;

// No DSA key, no policy, and the test P-256 keys given in the places given, in order.
TrustedKeys P256Keys(std::initializer_list<int> indexes) {
    // Value-initialised, so every DSA key, policy byte and P-256 place starts zeroed. Places are
    // filled in list order, so the place reported as matched is the position in `indexes`, not the
    // key's number: {0, 1, 3, 2} puts key 2 in place 3.
    TrustedKeys keys{};
    int place = 0;
    for (const int index : indexes) keys.p256[place++] = TestP256PublicKey(index);
    return keys;
}

// The file is taken by value, so the stream reads a local copy that lives for the whole call. A
// copy that cannot be attached counts as an invalid file rather than a bad signature.
Result Verify(SignatureMode mode, Bytes file, const TrustedKeys& keys, int* matched = nullptr) {
    CMFile stream;
    if (!stream.Attach(file.data(), static_cast<uint32_t>(file.size()))) return kErrorFileInvalid;
    return VerifyFileSignature(mode, stream, keys, matched);
}

// The expected bytes come from an outside tool over key 0's DER encoding, so this first check ties
// P256KeyId to that encoding and not merely to the test helper; the loop then requires the
// helper's IDs to match P256KeyId for every one of the kModernKeyCount test keys.
TEST(P256KeyId, IsTheStartOfSha256OfTheKeysDer) {
    // openssl pkey -pubin -in keys/test/p256-public-0.pem -outform DER | sha256sum
    const Bytes expected = {0xd8, 0x43, 0x56, 0x7d, 0xbc, 0x7e, 0xbd, 0xbf};
    uint8_t id[kKeyIdSize];
    P256KeyId(TestP256PublicKey(0), id);
    EXPECT_EQ(Bytes(id, id + kKeyIdSize), expected);
    for (int i = 0; i < kModernKeyCount; ++i) {
        P256KeyId(TestP256PublicKey(i), id);
        EXPECT_EQ(Bytes(id, id + kKeyIdSize), TestP256KeyId(i)) << "as Crypto++ encodes key " << i;
    }
}

TEST(P256KeyId, TheBuildEmbedsTheKeyFoldersP256KeysWithNoPolicy) {
    for (int i = 0; i < kModernKeyCount; ++i) {
        EXPECT_TRUE(SameKey(kBuiltInTrustedKeys.p256[i], TestP256PublicKey(i))) << i;
    }
    EXPECT_FALSE(IsModernOnly(kBuiltInTrustedKeys));
    // This compares addresses, not contents: the built-in trusted keys must use the kBuiltInKeys
    // array itself as their DSA keys.
    EXPECT_EQ(&kBuiltInTrustedKeys.dsa[0], &kBuiltInKeys[0]);
}

// A PE image closed by a P-256 block, and changes made to it afterwards.
struct SignedFile {
    Bytes bytes;
    // The image's length before the block is appended, so bytes [0, block) are the signed range,
    // and FlipInBlock offsets count from here.
    size_t block = 0;  // where the block starts
};

SignedFile SignedImage(int signer) {
    SignedFile file{PeImage(0x14C, 0x1234ABCD, 3000), 0};
    file.block = file.bytes.size();
    AppendP256Signature(file.bytes, signer);
    return file;
}

using Change = std::function<void(SignedFile&)>;

// Flip toggles the low bit of an absolute byte; FlipInBlock toggles the high bit of a byte counted
// from the block's start, where r takes 0 to 31, s takes 32 to 63 and the key ID starts at 64.
Change Flip(size_t at) {
    return [at](SignedFile& f) { f.bytes[at] ^= 0x01; };
}
Change FlipInBlock(size_t at) {
    return [at](SignedFile& f) { f.bytes[f.block + at] ^= 0x80; };
}

struct VerifyCase {
    const char* name;
    int signer;
    std::initializer_list<int> trusted;
    Change change;
    Result expected;
    // The index of the trusted place that verified, or -1 when none did. The loop presets 99, so
    // every path must write it.
    int matched;
};

TEST(VerifyFileSignature, AP256BlockIsCheckedAgainstTheKeyItNames) {
    const SignedFile probe = SignedImage(0);
    // Both offsets are taken from a key-0 probe. Every case builds the same PeImage and appends a
    // fixed-size block, so the offsets hold for each signer.
    const size_t checksum = testing_support::ChecksumOffset(probe.bytes);
    const size_t entry = testing_support::CertificateEntryOffset(probe.bytes);
    const Change none = [](SignedFile&) {};
    const VerifyCase cases[] = {
        {"valid", 0, {0}, none, kOk, 0},
        {"first byte of the range", 0, {0}, Flip(0), kBadSignature, -1},
        {"a byte of the code", 0, {0}, Flip(1500), kBadSignature, -1},
        {"last byte of the range",
         0,
         {0},
         [](SignedFile& f) { f.bytes[f.block - 1] ^= 0x01; },
         kBadSignature,
         -1},
        {"first byte of r", 0, {0}, FlipInBlock(0), kBadSignature, -1},
        {"last byte of r", 0, {0}, FlipInBlock(31), kBadSignature, -1},
        {"first byte of s", 0, {0}, FlipInBlock(32), kBadSignature, -1},
        {"last byte of s", 0, {0}, FlipInBlock(63), kBadSignature, -1},
        {"a byte of the key ID", 0, {0}, FlipInBlock(64), kBadSignature, -1},
        {"signed by a key not trusted", 3, {0, 1, 2}, none, kBadSignature, -1},
        {"no P-256 key trusted", 0, {}, none, kBadSignature, -1},
        {"two keys trusted, signed by the second", 1, {0, 1}, none, kOk, 1},
        {"four keys trusted, signed by the one in the last place", 2, {0, 1, 3, 2}, none, kOk, 3},
        {"another trusted key's ID over this key's signature",
         1,
         {0, 1},
         [](SignedFile& f) {
             const Bytes id = TestP256KeyId(0);
             // Key 1 signed, but the block now names key 0, which is also trusted. Failure shows
             // the signature is checked only against the named key, with no fallback to other
             // trusted keys.
             std::memcpy(&f.bytes[f.block + 64], id.data(), id.size());
         },
         kBadSignature,
         -1},
        // What signing the file for Windows changes leaves the signature valid.
        {"another CheckSum", 0, {0}, Flip(checksum + 2), kOk, 0},
        {"a certificate-table entry",
         0,
         {0},
         [entry](SignedFile& f) {
             // All eight bytes of the entry are overwritten yet still verify. Together with the
             // two failing neighbour cases below, this pins the skipped fields to exactly the
             // CheckSum and this entry.
             for (size_t i = 0; i < 8; ++i) f.bytes[entry + i] = static_cast<uint8_t>(0x40 + i);
         },
         kOk,
         0},
        {"signed for Windows afterwards",
         0,
         {0},
         [](SignedFile& f) { testing_support::SignForWindows(f.bytes, 1000); },
         kOk,
         0},
        {"signed for Windows twice",
         0,
         {0},
         [](SignedFile& f) {
             testing_support::SignForWindows(f.bytes, 1000);
             testing_support::SignForWindows(f.bytes, 2000);
         },
         kOk,
         0},
        {"the byte before the CheckSum", 0, {0}, Flip(checksum - 1), kBadSignature, -1},
        {"the byte after the entry", 0, {0}, Flip(entry + 8), kBadSignature, -1},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly signed image, so one case's change never leaks into the
        // next.
        SignedFile file = SignedImage(c.signer);
        c.change(file);
        int matched = 99;
        EXPECT_EQ(Verify(SIG_MODE_ANY, file.bytes, P256Keys(c.trusted), &matched), c.expected);
        EXPECT_EQ(matched, c.matched);
    }
}

TEST(VerifyFileSignature, AP256BlockByPathAndUnderEachMode) {
    ScratchFolder temp;
    const TrustedKeys keys = P256Keys({0});
    const std::wstring path = temp.Write(L"signed.exe", SignedImage(0).bytes);
    int matched = -1;
    // SIG_MODE_P256 and SIG_MODE_ANY accept the block, while the DSA and MD5 modes refuse it as a
    // bad signature.
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_P256, path, keys, &matched), kOk);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, path, keys), kOk);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, path, keys), kBadSignature);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_MD5, path, keys), kBadSignature);
    // With checking off, a missing file still gives kOk; with P-256 required, the same path gives
    // kErrorFileNotFound.
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_OFF, temp.Path(L"missing"), keys), kOk);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_P256, temp.Path(L"missing"), keys), kErrorFileNotFound);
    // The DSA-array form trusts no P-256 key.
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, path, kBuiltInKeys), kBadSignature);
    // The built-in keys are the test keys.
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, path), kOk);
}

TEST(VerifyFileSignature, ASignatureOverTheHashOfAnotherRangeFails) {
    // Signed over the file without the fields blanked: a plain-bytes reading is never made.
    Bytes file = PeImage(0x14C, 0x1234ABCD, 3000);
    // The block signs the whole file as it stands, without blanking the fields. Since only the
    // blanked reading is ever hashed, this must fail.
    const Bytes block = P256Block(SignP256(file, 0), TestP256KeyId(0));
    file.insert(file.end(), block.begin(), block.end());
    EXPECT_EQ(Verify(SIG_MODE_ANY, file, P256Keys({0})), kBadSignature);
}

// Each kind of closing block, under keys without and with the modern-only policy.
struct KindCase {
    const char* name;
    std::function<Bytes()> make;
    bool p256;
};

TEST(VerifyFileSignature, ModernOnlyKeysTakeP256BlocksAloneAndOtherKeysTakeEveryKind) {
    const KindCase kinds[] = {
        {"raw",
         [] {
             Bytes b = TextLines(30);
             AppendRawSignature(b, TestKey(1));
             return b;
         },
         false},
        {"hex",
         [] {
             Bytes b = TextLines(30);
             AppendHexSignature(b, TestKey(1));
             return b;
         },
         false},
        {"digest",
         [] {
             Bytes b = TextLines(30);
             AppendDigestBlock(b);
             return b;
         },
         false},
        {"P-256",
         [] {
             Bytes b = TextLines(30);
             AppendP256Signature(b, 2);
             return b;
         },
         true},
    };
    // The same built-in keys are used twice: as they are, and with the modern-only bit set. Each
    // of the four closing kinds is tried under both.
    TrustedKeys keys = kBuiltInTrustedKeys;
    ASSERT_FALSE(IsModernOnly(keys));
    TrustedKeys modern = keys;
    modern.policy[0] = kPolicyModernOnly;
    ASSERT_TRUE(IsModernOnly(modern));
    for (const KindCase& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Bytes file = kind.make();
        int matched = -1;
        EXPECT_EQ(Verify(SIG_MODE_ANY, file, keys, &matched), kOk);
        // Raw and hex blocks are signed with DSA test key 1, so they match place 1. The P-256
        // block names test key 2, which sits in place 2 of the built-ins. A digest block uses no
        // key, so it matches -1.
        EXPECT_EQ(matched, kind.name == std::string("digest") ? -1 : kind.p256 ? 2 : 1);
        EXPECT_EQ(Verify(SIG_MODE_ANY, file, modern, &matched), kind.p256 ? kOk : kBadSignature);
        // A refusal under the modern-only policy also resets matched to -1.
        EXPECT_EQ(matched, kind.p256 ? 2 : -1);
        // Each under the mode its own kind gives it, as the stub checks its file.
        LocatedBlock block;
        CMFile stream;
        Bytes copy = file;
        ASSERT_TRUE(stream.Attach(copy.data(), static_cast<uint32_t>(copy.size())));
        // LocateSignature reports which kind of block closes the file. ModeForKind turns that into
        // the mode the file is then checked under, so the policy is tested on a stub's own path as
        // well as under SIG_MODE_ANY.
        ASSERT_EQ(LocateSignature(stream, block), kOk);
        EXPECT_EQ(Verify(ModeForKind(block.kind), file, keys), kOk);
        EXPECT_EQ(Verify(ModeForKind(block.kind), file, modern), kind.p256 ? kOk : kBadSignature);
    }
    // The flag is the first bit of the first byte, whatever the other bits hold.
    const struct {
        uint8_t first;
        uint8_t second;
        bool modernOnly;
    } policies[] = {
        {0x00, 0x00, false}, {0x01, 0x00, true}, {0x02, 0x00, false}, {0x03, 0x00, true},
        {0xFE, 0x01, false}, {0xFF, 0x00, true}, {0x00, 0x01, false},
    };
    // The same raw file is reused under each policy. It is refused exactly when bit 0 of policy[0]
    // is set; policy[1], such as 0x01 beside 0x00, changes nothing.
    const Bytes raw = kinds[0].make();
    for (const auto& policy : policies) {
        SCOPED_TRACE(testing::Message()
                     << "policy " << int{policy.first} << " " << int{policy.second});
        TrustedKeys bits = keys;
        bits.policy[0] = policy.first;
        bits.policy[1] = policy.second;
        EXPECT_EQ(IsModernOnly(bits), policy.modernOnly);
        EXPECT_EQ(Verify(SIG_MODE_ANY, raw, bits), policy.modernOnly ? kBadSignature : kOk);
    }
}

}  // namespace
}  // namespace sfx
