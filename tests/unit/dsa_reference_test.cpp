// The core's own MD5 and DSA check against Crypto++'s, an implementation of neither's making:
// both must agree on every case, the accepted and the refused alike.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/integer.h>
#include <cryptopp/md5.h>
#include <cryptopp/modarith.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "signing/signing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using CryptoPP::Integer;
using testing_support::Bytes;

Integer FromBigEndian(const uint8_t* bytes, size_t count) {
    return Integer(bytes, count, Integer::UNSIGNED, CryptoPP::BIG_ENDIAN_ORDER);
}

// The DSA check written with Crypto++'s integers, step by step as the check is specified.
bool ReferenceVerify(const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                     const DsaPublicKey& key) {
    const Integer p = FromBigEndian(key.p, sizeof(key.p));
    const Integer q = FromBigEndian(key.q, sizeof(key.q));
    const Integer g = FromBigEndian(key.g, sizeof(key.g));
    const Integer y = FromBigEndian(key.y, sizeof(key.y));
    const size_t half = q.ByteCount();
    if (2 * half != 40) return false;
    CryptoPP::MontgomeryRepresentation montgomery(p);
    const Integer e = FromBigEndian(digest, digestLength);
    const Integer r = FromBigEndian(signature, half);
    const Integer s = FromBigEndian(signature + half, half);
    if (r >= q || r < Integer::One() || s >= q || s < Integer::One()) return false;
    const Integer w = s.InverseMod(q);
    const Integer u1 = (e * w) % q;
    const Integer u2 = (r * w) % q;
    const Integer v = montgomery.ConvertOut(montgomery.CascadeExponentiate(
                          montgomery.ConvertIn(g), u1, montgomery.ConvertIn(y), u2)) %
                      q;
    return v == r;
}

Bytes ToBytes20(const Integer& value) {
    Bytes bytes(20);
    value.Encode(bytes.data(), bytes.size());
    return bytes;
}

Bytes Signature(const Integer& r, const Integer& s) {
    Bytes signature = ToBytes20(r);
    const Bytes second = ToBytes20(s);
    signature.insert(signature.end(), second.begin(), second.end());
    return signature;
}

std::vector<DsaPublicKey> KeysToTry(std::vector<std::unique_ptr<DsaSigningKey>>& signers) {
    // The four built-in test keys, and two made here with fresh domain parameters.
    std::vector<DsaPublicKey> keys(kBuiltInKeys, kBuiltInKeys + kBuiltInKeyCount);
    for (int i = 0; i < 2; ++i) {
        signers.push_back(DsaSigningKey::Generate());
        keys.push_back(signers.back()->PublicKey());
    }
    return keys;
}

TEST(DsaAgainstCryptoPP, AgreesOnValidEdgeAndDamagedSignatures) {
    std::vector<std::unique_ptr<DsaSigningKey>> generated;
    const std::vector<DsaPublicKey> keys = KeysToTry(generated);
    CryptoPP::AutoSeededRandomPool random;
    const Bytes digests[] = {
        {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f,
         0x72},
        {0x00, 0x00, 0x00, 0x07, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f,
         0x72},  // leading zero bytes
        Bytes(16, 0x00),
        Bytes(16, 0xFF),
    };
    int accepted = 0;
    int cases = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        const DsaPublicKey& key = keys[k];
        const Integer q = FromBigEndian(key.q, sizeof(key.q));
        for (const Bytes& digest : digests) {
            std::vector<Bytes> signatures;
            // A valid signature, by the matching private key where this test holds one.
            uint8_t valid[40];
            if (k >= kBuiltInKeyCount) {
                generated[k - kBuiltInKeyCount]->Sign(digest.data(), 16, valid);
                signatures.emplace_back(valid, valid + 40);
                Bytes bent(valid, valid + 40);
                bent[39] ^= 1;
                signatures.push_back(bent);
                const Integer r = FromBigEndian(valid, 20);
                const Integer s = FromBigEndian(valid + 20, 20);
                signatures.push_back(Signature(r + q, s));  // r out of range, same residue
                signatures.push_back(Signature(r, s + q < Integer::Power2(160) ? s + q : s - 1));
            }
            // Edge values of r and s: 0, 1, q - 1, q, and random values below q.
            const Integer edges[] = {Integer::Zero(), Integer::One(), q - 1, q};
            for (const Integer& r : edges) {
                for (const Integer& s : edges) {
                    if (r < Integer::Power2(160) && s < Integer::Power2(160)) {
                        signatures.push_back(Signature(r, s));
                    }
                }
            }
            for (int i = 0; i < 3; ++i) {
                signatures.push_back(Signature(Integer(random, Integer::One(), q - 1),
                                               Integer(random, Integer::One(), q - 1)));
            }
            for (const Bytes& signature : signatures) {
                const bool reference = ReferenceVerify(digest.data(), 16, signature.data(), key);
                const bool ours =
                    VerifyDsaSignature(digest.data(), 16, signature.data(), key) == kOk;
                EXPECT_EQ(ours, reference) << "key " << k << ", case " << cases;
                accepted += reference;
                ++cases;
            }
        }
    }
    // Not a sweep of refusals only: every signature made by a key of this test is accepted.
    EXPECT_EQ(accepted, 2 * 4) << "of " << cases << " cases";
}

TEST(Md5AgainstCryptoPP, AgreesOnEveryLengthAndEverySplit) {
    Bytes bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t length = 0; length <= bytes.size(); ++length) {
        uint8_t expected[16];
        CryptoPP::Weak::MD5().CalculateDigest(expected, bytes.data(), length);
        uint8_t whole[16];
        Md5OfBuffer(bytes.data(), static_cast<uint32_t>(length), whole);
        EXPECT_EQ(Bytes(whole, whole + 16), Bytes(expected, expected + 16)) << length;
        // Fed in two pieces, split anywhere.
        const size_t split = length * 7 / 13;
        Md5 md5;
        md5.Update(bytes.data(), split);
        md5.Update(bytes.data() + split, length - split);
        uint8_t pieces[16];
        md5.Final(pieces);
        EXPECT_EQ(Bytes(pieces, pieces + 16), Bytes(expected, expected + 16)) << length;
    }
}

TEST(Md5OfText, KeepsTheBytes0x20To0x7FAs0x7FIncludedAgainstAnOutsideDigest) {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    Bytes kept;
    for (const uint8_t b : bytes) {
        if (b >= 0x20 && b <= 0x7F) kept.push_back(b);
    }
    ASSERT_EQ(kept.back(), 0x7F);
    uint8_t expected[16];
    CryptoPP::Weak::MD5().CalculateDigest(expected, kept.data(), kept.size());
    uint8_t digest[16];
    Md5OfText(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    EXPECT_EQ(Bytes(digest, digest + 16), Bytes(expected, expected + 16));
}

TEST(Md5, RfcTestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases) {
        uint8_t digest[16];
        Md5OfBuffer(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<uint32_t>(text.size()), digest);
        std::string got;
        for (const uint8_t b : digest) {
            static const char kHex[] = "0123456789abcdef";
            got += kHex[b >> 4];
            got += kHex[b & 15];
        }
        EXPECT_EQ(got, hex) << text;
    }
}

}  // namespace
}  // namespace sfx
