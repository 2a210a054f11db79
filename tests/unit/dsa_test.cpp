// The DSA check: signatures from our signing side and from OpenSSL, the key orders per block
// kind, the modes, range checks, and damage anywhere in the signed range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "signature/signature.h"
#include "signing/signing.h"
#include "support/core_testing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::SourcePath;
using testing_support::TestKey;
using testing_support::ToBytes;

const std::string kKeyFolder = SFX_TEST_KEY_DIR;

const uint8_t kDigest[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                             0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};

TEST(BuiltInKeys, AreTheTestKeysOfThisBuild) {
    for (int i = 0; i < 4; ++i) {
        const DsaPublicKey key = TestKey(i).PublicKey();
        EXPECT_EQ(std::memcmp(&key, &kBuiltInKeys[i], sizeof(key)), 0) << i;
    }
}

TEST(VerifyDsaSignature, AcceptsItsOwnKeyOnlyAndIndexesOutsideOneToThreeMeanKeyZero) {
    for (int signer = 0; signer < 4; ++signer) {
        uint8_t signature[40];
        TestKey(signer).Sign(kDigest, 16, signature);
        for (int index = 0; index < 4; ++index) {
            EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature, index) == kOk, index == signer)
                << signer << " " << index;
        }
        EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature, 7) == kOk, signer == 0);
        EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature, -1) == kOk, signer == 0);
    }
}

TEST(VerifyDsaSignature, TheNonceIsDerivedSoOneDigestAndKeyGiveOneSignature) {
    uint8_t a[40];
    uint8_t b[40];
    TestKey(1).Sign(kDigest, 16, a);
    TestKey(1).Sign(kDigest, 16, b);
    EXPECT_EQ(std::memcmp(a, b, 40), 0) << "the same digest, the same signature";
    EXPECT_EQ(VerifyDsaSignature(kDigest, 16, a, 1), kOk);
    // Another digest, or another key, gives another nonce: r differs.
    uint8_t other[16];
    std::memcpy(other, kDigest, 16);
    other[15] ^= 1;
    TestKey(1).Sign(other, 16, b);
    EXPECT_NE(std::memcmp(a, b, 20), 0);
    EXPECT_EQ(VerifyDsaSignature(other, 16, b, 1), kOk);
    TestKey(2).Sign(kDigest, 16, b);
    EXPECT_NE(std::memcmp(a, b, 20), 0);
}

// The nonce is RFC 6979's, not merely some deterministic one: test key 1 over the digest
// above gives the r and s that rfc6979_dsa.py (beside this file) computes apart from the
// signing code, from the RFC's section 3.2 with Python's own HMAC-SHA-256 and integers:
//   rfc6979_dsa.py keys/test/test-private-1.pem 900150983cd24fb0d6963f7d28e17f72
TEST(DsaSigning, Rfc6979KnownAnswer) {
    const uint8_t expected[40] = {
        0x7d, 0x89, 0x3d, 0xd2, 0x28, 0xf6, 0xbe, 0xdc, 0xa3, 0x0e,
        0x58, 0x4d, 0xfc, 0xfd, 0x1e, 0x76, 0xb5, 0xa4, 0xfb, 0xc1,  // r
        0x85, 0x62, 0xfd, 0xe9, 0xf6, 0x93, 0x82, 0x9e, 0xe4, 0x6b,
        0xb0, 0x7b, 0x58, 0x8b, 0x59, 0x83, 0x4a, 0x2f, 0x98, 0x17,  // s
    };
    uint8_t signature[40];
    TestKey(1).Sign(kDigest, 16, signature);
    EXPECT_EQ(Bytes(signature, signature + 40), Bytes(expected, expected + 40));
    EXPECT_EQ(VerifyDsaSignature(kDigest, 16, expected, 1), kOk);
}

TEST(VerifyDsaSignature, ROrSOutsideOneToQMinusOneIsRefused) {
    const DsaPublicKey& key = kBuiltInKeys[0];
    Bytes qMinusOne(key.q, key.q + 20);
    for (int i = 19; i >= 0 && qMinusOne[i]-- == 0; --i) {
    }
    const Bytes zero(20, 0);
    const Bytes one = [] {
        Bytes b(20, 0);
        b[19] = 1;
        return b;
    }();
    const Bytes q(key.q, key.q + 20);
    const Bytes ones(20, 0xFF);
    struct Case {
        Bytes r;
        Bytes s;
    };
    for (const Case& c : {Case{zero, one}, Case{one, zero}, Case{q, one}, Case{one, q},
                          Case{ones, one}, Case{one, ones}}) {
        Bytes signature = c.r;
        signature.insert(signature.end(), c.s.begin(), c.s.end());
        EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature.data(), 0), kBadSignature);
    }
    // In range but wrong is refused too.
    Bytes inRange = qMinusOne;
    inRange.insert(inRange.end(), qMinusOne.begin(), qMinusOne.end());
    EXPECT_EQ(VerifyDsaSignature(kDigest, 16, inRange.data(), 0), kBadSignature);
}

#ifndef _WIN32
// r and s from OpenSSL's DER signature: SEQUENCE { INTEGER r, INTEGER s }.
Bytes FromDer(const Bytes& der) {
    Bytes out;
    size_t at = 2;  // SEQUENCE tag and a one-byte length
    for (int i = 0; i < 2; ++i) {
        const size_t length = der.at(at + 1);
        Bytes value(der.begin() + at + 2, der.begin() + at + 2 + length);
        while (value.size() > 20 && value.front() == 0) value.erase(value.begin());
        value.insert(value.begin(), 20 - value.size(), 0);
        out.insert(out.end(), value.begin(), value.end());
        at += 2 + length;
    }
    return out;
}

TEST(VerifyDsaSignature, SignatureMadeByOpenSslOverAnMd5DigestVerifies) {
    ScratchFolder temp;
    const std::wstring digestPath = temp.Write(L"digest", Bytes(kDigest, kDigest + 16));
    const std::string in(digestPath.begin(), digestPath.end());
    const std::string out = in + ".sig";
    const std::string command = "openssl pkeyutl -sign -inkey " + kKeyFolder +
                                "/test-private-2.pem -in " + in + " -out " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes signature = FromDer(ReadAll(std::wstring(out.begin(), out.end())));
    std::remove(out.c_str());
    ASSERT_EQ(signature.size(), 40u);
    EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature.data(), 2), kOk);
    EXPECT_EQ(VerifyDsaSignature(kDigest, 16, signature.data(), 1), kBadSignature);
}
#endif

Bytes Content() {
    Bytes bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<uint8_t>((i * 131) ^ (i >> 3)));
    return bytes;
}

Bytes TextContent(const char* lineEnd) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "setting" + std::to_string(i) + "=value" + lineEnd;
    return ToBytes(text);
}

Bytes Raw(Bytes bytes, int key) {
    AppendRawSignature(bytes, TestKey(key));
    return bytes;
}

Bytes HexSigned(Bytes bytes, int key) {
    AppendHexSignature(bytes, TestKey(key));
    return bytes;
}

Bytes DigestClosed(Bytes bytes) {
    AppendDigestBlock(bytes);
    return bytes;
}

using testing_support::CertificateEntryOffset;
using testing_support::PeImage;
using testing_support::SignForWindows;

// An image signed the way packages are: its Windows signing fields left out of the digest.
Bytes PeSigned(uint16_t machine, uint32_t checksum) {
    return Raw(PeImage(machine, checksum), 1);
}

// A golden package of the older kind, made here byte by byte: its raw block signs the MD5 of
// every byte before it, a non-zero CheckSum included.
Bytes PlainSigned(Bytes image) {
    uint8_t digest[kDigestSize];
    Md5OfBuffer(image.data(), static_cast<uint32_t>(image.size()), digest);
    uint8_t signature[kSignatureSize];
    TestKey(1).Sign(digest, kDigestSize, signature);
    const Bytes block = MakeRawBlock(signature);
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

Bytes SignedForWindows(Bytes file, int times = 1) {
    for (int i = 1; i <= times; ++i) SignForWindows(file, 900 + 700 * i);
    return file;
}

struct FileCase {
    const char* name;
    Bytes (*make)();
    SignatureMode mode;
    Result expected;
};

const FileCase kFileCases[] = {
    {"raw, key 1", [] { return Raw(Content(), 1); }, SIG_MODE_DSA, kOk},
    {"raw, key 0", [] { return Raw(Content(), 0); }, SIG_MODE_DSA, kOk},
    {"raw, key 2", [] { return Raw(Content(), 2); }, SIG_MODE_DSA, kOk},
    {"raw, key 3 is never tried for raw blocks", [] { return Raw(Content(), 3); }, SIG_MODE_DSA,
     kBadSignature},
    {"hex, key 3", [] { return HexSigned(TextContent("\r\n"), 3); }, SIG_MODE_DSA, kOk},
    {"hex, key 0", [] { return HexSigned(TextContent("\r\n"), 0); }, SIG_MODE_ANY, kOk},
    {"hex with a line end behind it",
     [] {
         Bytes b = HexSigned(TextContent("\n"), 1);
         b.push_back('\r');
         b.push_back('\n');
         return b;
     },
     SIG_MODE_DSA, kOk},
    {"hex keeps its signature when CR LF become LF",
     [] {
         const Bytes signed_ = HexSigned(TextContent("\r\n"), 2);
         Bytes lf;
         for (const uint8_t b : signed_) {
             if (b != '\r') lf.push_back(b);
         }
         return lf;
     },
     SIG_MODE_DSA, kOk},
    {"digest block under MD5 mode", [] { return DigestClosed(TextContent("\n")); }, SIG_MODE_MD5,
     kOk},
    {"digest block under ANY mode", [] { return DigestClosed(TextContent("\n")); }, SIG_MODE_ANY,
     kOk},
    {"other mode values act as ANY", [] { return DigestClosed(TextContent("\n")); },
     static_cast<SignatureMode>(7), kOk},
    {"digest block refused under DSA mode even when it matches",
     [] { return DigestClosed(TextContent("\n")); }, SIG_MODE_DSA, kBadSignature},
    {"valid raw block refused under MD5 mode", [] { return Raw(Content(), 1); }, SIG_MODE_MD5,
     kBadSignature},
    {"digest block wrong only in its last hex pair",
     [] {
         Bytes b = DigestClosed(TextContent("\n"));
         const size_t last = b.size() - kBlockMagicSize - 1;  // the last hex character
         b[last] = b[last] == '0' ? '1' : '0';
         return b;
     },
     SIG_MODE_MD5, kBadSignature},
    {"digest block that does not match",
     [] {
         Bytes b = DigestClosed(TextContent("\n"));
         b[3] ^= 1;
         return b;
     },
     SIG_MODE_MD5, kBadSignature},
    {"raw block whose signed range changed in a line end",
     [] {
         Bytes b = Raw(TextContent("\r\n"), 1);
         b.erase(std::find(b.begin(), b.end(), '\r'));
         return b;
     },
     SIG_MODE_DSA, kBadSignature},
    {"no block at all", [] { return Content(); }, SIG_MODE_ANY, kBadSignature},
    // Packages signed for Windows after they were built.
    {"PE32, signed for Windows", [] { return SignedForWindows(PeSigned(0x14C, 0)); }, SIG_MODE_DSA,
     kOk},
    {"PE32+, signed for Windows", [] { return SignedForWindows(PeSigned(0x8664, 0x5150)); },
     SIG_MODE_DSA, kOk},
    {"signed for Windows twice", [] { return SignedForWindows(PeSigned(0x14C, 0x77), 2); },
     SIG_MODE_DSA, kOk},
    {"signed for Windows, then a byte of its certificate changed",
     [] {
         Bytes b = SignedForWindows(PeSigned(0x14C, 0));
         b[b.size() - 10] ^= 1;
         return b;
     },
     SIG_MODE_DSA, kOk},
    {"signed for Windows, then a byte of the signed range changed",
     [] {
         Bytes b = SignedForWindows(PeSigned(0x8664, 0));
         b[0x300] ^= 1;
         return b;
     },
     SIG_MODE_DSA, kBadSignature},
    {"signed for Windows, then its certificate entry points elsewhere",
     [] {
         Bytes b = SignedForWindows(PeSigned(0x14C, 0));
         b[CertificateEntryOffset(b)] += 8;
         return b;
     },
     SIG_MODE_DSA, kBadSignature},
    {"plain signature over a non-zero CheckSum (the older packages)",
     [] { return PlainSigned(PeImage(0x14C, 0xA1B2C3D4)); }, SIG_MODE_DSA, kOk},
    {"plain signature, PE32+", [] { return PlainSigned(PeImage(0x8664, 0x99)); }, SIG_MODE_DSA,
     kOk},
    {"plain signature, then signed for Windows",
     [] { return SignedForWindows(PlainSigned(PeImage(0x14C, 0xA1B2C3D4))); }, SIG_MODE_DSA,
     kBadSignature},
    {"plain signature, then a byte of the signed range changed",
     [] {
         Bytes b = PlainSigned(PeImage(0x14C, 0xA1B2C3D4));
         b[0x250] ^= 0x80;
         return b;
     },
     SIG_MODE_DSA, kBadSignature},
};

class VerifyFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(VerifyFileTest, ChecksTheBlockUnderTheMode) {
    ScratchFolder temp;
    const FileCase& c = GetParam();
    EXPECT_EQ(VerifyFileSignature(c.mode, temp.Write(L"f", c.make())), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyFileTest, testing::ValuesIn(kFileCases));

TEST(VerifyFileSignature, ModeOffNeverOpensTheFile) {
    ScratchFolder temp;
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_OFF, temp.Path(L"missing")), kOk);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, temp.Path(L"missing")), kErrorFileNotFound);
}

TEST(VerifyFileSignature, AnyChangedByteOfTheSignedRangeFails) {
    ScratchFolder temp;
    const Bytes good = Raw(Content(), 1);
    ASSERT_EQ(VerifyFileSignature(SIG_MODE_DSA, temp.Write(L"good", good)), kOk);
    const size_t signedRange = good.size() - 48;
    for (size_t at = 0; at < signedRange; at += 97) {
        for (const uint8_t flip : {0x01, 0x80}) {
            Bytes bad = good;
            bad[at] ^= flip;
            EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, temp.Write(L"bad", bad)), kBadSignature)
                << at;
        }
    }
    Bytes lastByte = good;
    lastByte[signedRange - 1] ^= 0xFF;
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, temp.Write(L"bad", lastByte)), kBadSignature);
    Bytes inSignature = good;
    inSignature[signedRange + 5] ^= 0x10;
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, temp.Write(L"bad", inSignature)), kBadSignature);
}

TEST(VerifyFileSignature, AnotherKeySetIsUsedWhenGiven) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"f", Raw(Content(), 1));
    DsaPublicKey swapped[kBuiltInKeyCount];
    std::memcpy(swapped, kBuiltInKeys, sizeof(swapped));
    std::swap(swapped[1], swapped[3]);  // key 1 now sits where raw blocks are never tried
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, path, swapped), kBadSignature);
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, path), kOk);
}

TEST(VerifyFileSignature, AnEmptyKeySlotRefusesEveryRawAndHexSignature) {
    ScratchFolder temp;
    const DsaPublicKey empty[kBuiltInKeyCount] = {};
    ASSERT_TRUE(IsEmptyKeySlot(DsaOnlyKeys(empty)));
    ASSERT_FALSE(IsEmptyKeySlot(DsaOnlyKeys(kBuiltInKeys)));
    for (int key = 0; key < kBuiltInKeyCount; ++key) {
        const std::wstring raw = temp.Write(L"raw", Raw(Content(), key));
        const std::wstring hex = temp.Write(L"hex", HexSigned(TextContent("\r\n"), key));
        // The built-in keys take raw blocks of keys 0 to 2 and hex blocks of all four.
        EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, raw), key < 3 ? kOk : kBadSignature) << key;
        EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, hex), kOk) << key;
        EXPECT_EQ(VerifyFileSignature(SIG_MODE_DSA, raw, empty), kBadSignature) << key;
        EXPECT_EQ(VerifyFileSignature(SIG_MODE_ANY, hex, empty), kBadSignature) << key;
    }
    // A digest block is checked by no key, so it stays as it was.
    const std::wstring digest = temp.Write(L"digest", DigestClosed(TextContent("\r\n")));
    EXPECT_EQ(VerifyFileSignature(SIG_MODE_MD5, digest, empty), kOk);
}

TEST(DsaSigningKey, RefusesWhatIsNoPrivateKey) {
    std::string error;
    EXPECT_FALSE(DsaSigningKey::FromPem("not a key", &error));
    EXPECT_FALSE(error.empty());
    const Bytes publicPem = ReadAll(SourcePath(kKeyFolder + "/public-0.pem"));
    EXPECT_FALSE(DsaSigningKey::FromPem(std::string(publicPem.begin(), publicPem.end()), &error));
    EXPECT_FALSE(DsaSigningKey::FromPem(
        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", &error));
}

TEST(PublicKeyFromPem, ReadsTheSameValuesTheBuildEmbeds) {
    for (int i = 0; i < 4; ++i) {
        const Bytes pem = ReadAll(SourcePath(kKeyFolder + "/public-" + std::to_string(i) + ".pem"));
        DsaPublicKey key;
        std::string error;
        ASSERT_TRUE(PublicKeyFromPem(std::string(pem.begin(), pem.end()), key, &error)) << error;
        EXPECT_EQ(std::memcmp(&key, &kBuiltInKeys[i], sizeof(key)), 0);
    }
}

// A PE image whose one section holds `section`, with `behind` after the image, where a
// package's archive would stand.
Bytes ImageWithSection(const Bytes& section, const Bytes& behind) {
    Bytes image = PeImage(0x14C, 0, 0);
    const size_t header = 0x80;
    image[header + 6] = 1;  // one section
    const size_t entry = header + 24 + 224;
    const uint32_t values[] = {static_cast<uint32_t>(section.size()), 0x1000,
                               static_cast<uint32_t>(section.size()),
                               static_cast<uint32_t>(image.size())};
    for (int i = 0; i < 4; ++i) std::memcpy(&image[entry + 8 + 4 * i], &values[i], 4);
    image.insert(image.end(), section.begin(), section.end());
    image.insert(image.end(), behind.begin(), behind.end());
    return image;
}

Bytes SlotBytes(const KeySlot& slot) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&slot);
    return Bytes(bytes, bytes + sizeof(slot));
}

TEST(ReadKeySlot, FindsTheOneSlotOfTheImageOnly) {
    KeySlot other = kBuiltInKeySlot;
    std::swap(other.keys.dsa[0], other.keys.dsa[3]);
    const Bytes slot = SlotBytes(other);
    Bytes twoSlots = slot;
    twoSlots.insert(twoSlots.end(), slot.begin(), slot.end());
    struct Case {
        const char* name;
        Bytes file;
        Result expected;
    };
    const Case cases[] = {
        {"one slot in a section", ImageWithSection(slot, Content()), kOk},
        {"a slot behind the image, in the archive", ImageWithSection(Content(), slot),
         kErrorFileInvalid},
        {"two slots", ImageWithSection(twoSlots, Bytes()), kErrorFileInvalid},
        {"no slot", ImageWithSection(Content(), Bytes()), kErrorFileInvalid},
        {"no PE image", slot, kErrorFileInvalid},
        {"a slot cut short by the section's end",
         ImageWithSection(Bytes(slot.begin(), slot.end() - 1), slot), kErrorFileInvalid},
    };
    for (const Case& c : cases) {
        Bytes file = c.file;
        CMFile stream;
        ASSERT_TRUE(stream.Attach(file.data(), static_cast<uint32_t>(file.size())));
        TrustedKeys keys = {};
        KeySlotPlace place;
        EXPECT_EQ(ReadKeySlot(stream, keys, &place), c.expected) << c.name;
        if (c.expected == kOk) {
            EXPECT_EQ(std::memcmp(&keys, &other.keys, sizeof(keys)), 0) << c.name;
            EXPECT_EQ(std::memcmp(file.data() + place.offset, &other, sizeof(other)), 0) << c.name;
            EXPECT_TRUE(place.modern) << c.name;
        }
    }
}

// The slot of an earlier stub: its marker and the four DSA keys alone.
Bytes EarlierSlotBytes(const DsaPublicKey (&keys)[kBuiltInKeyCount]) {
    Bytes slot = ToBytes(kKeySlotMarkerV1);
    slot.resize(kKeySlotMarkerSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(keys);
    slot.insert(slot.end(), bytes, bytes + sizeof(keys));
    return slot;
}

TEST(ReadKeySlot, ReadsAnEarlierStubsSlotAsDsaKeysAloneAndRefusesTwoOfAnyKind) {
    KeySlot modern = kBuiltInKeySlot;
    modern.keys.policy[0] = kPolicyModernOnly;
    const Bytes modernSlot = SlotBytes(modern);
    const Bytes earlier = EarlierSlotBytes(kBuiltInKeys);
    // What stands behind an earlier slot is never read as P-256 keys or a policy.
    Bytes earlierThenOnes = earlier;
    earlierThenOnes.insert(earlierThenOnes.end(), 4 + 4 * 64, 0xFF);
    Bytes both = earlier;
    both.insert(both.end(), modernSlot.begin(), modernSlot.end());
    Bytes twoEarlier = earlier;
    twoEarlier.insert(twoEarlier.end(), earlier.begin(), earlier.end());
    struct Case {
        const char* name;
        Bytes section;
        Result expected;
        bool modern;
    };
    const Case cases[] = {
        {"a slot of this release", modernSlot, kOk, true},
        {"an earlier stub's slot", earlier, kOk, false},
        {"an earlier stub's slot, other bytes behind it", earlierThenOnes, kOk, false},
        {"an earlier stub's slot cut short", Bytes(earlier.begin(), earlier.end() - 1),
         kErrorFileInvalid, false},
        {"a slot of each kind", both, kErrorFileInvalid, false},
        {"two earlier slots", twoEarlier, kErrorFileInvalid, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = ImageWithSection(c.section, Bytes());
        CMFile stream;
        ASSERT_TRUE(stream.Attach(file.data(), static_cast<uint32_t>(file.size())));
        TrustedKeys keys;
        std::memset(&keys, 0xAA, sizeof(keys));
        KeySlotPlace place;
        ASSERT_EQ(ReadKeySlot(stream, keys, &place), c.expected);
        if (c.expected != kOk) continue;
        EXPECT_EQ(place.modern, c.modern);
        EXPECT_EQ(file.size() - place.offset, c.section.size()) << "the section holds the slot";
        EXPECT_EQ(std::memcmp(keys.dsa, kBuiltInKeys, sizeof(keys.dsa)), 0);
        const TrustedKeys expected = c.modern ? modern.keys : DsaOnlyKeys(kBuiltInKeys);
        EXPECT_EQ(std::memcmp(&keys, &expected, sizeof(keys)), 0);
        EXPECT_EQ(IsModernOnly(keys), c.modern);
    }
}

TEST(IsEmptyKeySlot, EveryDsaAndP256KeyZeroWhateverThePolicy) {
    TrustedKeys keys{};
    EXPECT_TRUE(IsEmptyKeySlot(keys));
    keys.policy[0] = kPolicyModernOnly;
    EXPECT_TRUE(IsEmptyKeySlot(keys));
    keys.p256[3].y[31] = 1;
    EXPECT_FALSE(IsEmptyKeySlot(keys)) << "a P-256 key alone";
    EXPECT_FALSE(IsEmptyKeySlot(DsaOnlyKeys(kBuiltInKeys))) << "DSA keys alone";
    EXPECT_FALSE(IsEmptyKeySlot(kBuiltInTrustedKeys));
}

}  // namespace
}  // namespace sfx
