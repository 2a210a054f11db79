// The P-256 signing side held to RFC 6979's known answers, to the core's verifier and to
// OpenSSL both ways: keys OpenSSL writes are read, keys and signatures written here are what
// OpenSSL reads and accepts, and signatures OpenSSL makes verify, one flipped bit refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "signing/signing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FromHex;
using testing_support::Hex;
using testing_support::HexCase;
using testing_support::SameKey;
using testing_support::ScratchFolder;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const void* bytes, size_t count) {
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

Bytes Sha256Of(const std::string& text) {
    Bytes digest(32);
    Sha256OfBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest.data());
    return digest;
}

// A scratch folder and `openssl` run in it, its output to a file of the folder.
class OpenSslTest : public ::testing::Test {
  protected:
    OpenSslTest() : root_(folder_.Path(L"")) {}
    fs::path Path(const std::string& name) const { return root_ / name; }
    // True when the command (run in the scratch folder) exits with 0.
    bool Run(const std::string& command) const {
        const std::string line =
            "cd '" + root_.string() + "' && ( " + command + " ) >openssl.out 2>&1";
        return std::system(line.c_str()) == 0;
    }
    std::string Text(const std::string& name) const { return ReadText(Path(name)); }

  private:
    ScratchFolder folder_;
    fs::path root_;
};

// RFC 6979, A.2.5: the key of the curve P-256 and its signatures with SHA-256.
TEST(P256Signing, Rfc6979KnownAnswers) {
    const Bytes scalar =
        FromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
    const auto key = P256SigningKey::FromScalar(scalar.data());
    ASSERT_TRUE(key);
    const P256PublicKey publicKey = key->PublicKey();
    EXPECT_EQ(Hex(publicKey.x, 32, HexCase::kUpper),
              "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
    EXPECT_EQ(Hex(publicKey.y, 32, HexCase::kUpper),
              "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    struct Case {
        const char* message;
        const char* r;
        const char* s;
    };
    const Case cases[] = {
        {"sample", "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"test", "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Bytes digest = Sha256Of(c.message);
        uint8_t signature[kP256SignatureSize];
        std::string error;
        ASSERT_TRUE(key->SignDigest(digest.data(), signature, &error)) << error;
        EXPECT_EQ(Hex(signature, 32, HexCase::kUpper), c.r);
        EXPECT_EQ(Hex(signature + 32, 32, HexCase::kUpper), c.s);
        EXPECT_EQ(VerifyP256Signature(digest.data(), signature, publicKey), kOk);
    }
}

TEST(P256Signing, SignaturesAreDeterministicAndVerifyWithTheCoreVerifier) {
    const auto key = P256SigningKey::Generate();
    const auto other = P256SigningKey::Generate();
    ASSERT_TRUE(key && other);
    uint8_t first[kP256SignatureSize];
    uint8_t again[kP256SignatureSize];
    uint8_t otherDigest[kP256SignatureSize];
    const Bytes digest = Sha256Of("a package's signed range");
    const Bytes changed = Sha256Of("a package's signed range, changed");
    key->Sign(digest.data(), first);
    key->Sign(digest.data(), again);
    key->Sign(changed.data(), otherDigest);
    EXPECT_EQ(Bytes(first, first + 64), Bytes(again, again + 64));
    EXPECT_NE(Bytes(first, first + 64), Bytes(otherDigest, otherDigest + 64));
    EXPECT_EQ(VerifyP256Signature(digest.data(), first, key->PublicKey()), kOk);
    EXPECT_EQ(VerifyP256Signature(changed.data(), first, key->PublicKey()), kBadSignature);
    EXPECT_EQ(VerifyP256Signature(digest.data(), first, other->PublicKey()), kBadSignature);
}

TEST(P256Signing, PemRoundTripsAndTheBlockHoldsSignatureKeyIdVersionAndMagic) {
    const auto key = P256SigningKey::Generate();
    std::string error;
    const auto back = P256SigningKey::FromPem(key->PrivatePem(), &error);
    ASSERT_TRUE(back) << error;
    P256PublicKey publicKey;
    ASSERT_TRUE(P256PublicKeyFromPem(key->PublicPem(), publicKey, &error)) << error;
    EXPECT_TRUE(SameKey(publicKey, back->PublicKey()));
    EXPECT_TRUE(SameKey(publicKey, key->PublicKey()));

    uint8_t id[kKeyIdSize];
    key->KeyId(id);
    uint8_t signature[kP256SignatureSize];
    for (size_t i = 0; i < sizeof(signature); ++i) signature[i] = static_cast<uint8_t>(i + 1);
    const std::vector<uint8_t> block = MakeP256Block(signature, id);
    ASSERT_EQ(block.size(), kP256BlockSize);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 64), Bytes(signature, signature + 64));
    EXPECT_EQ(Bytes(block.begin() + 64, block.begin() + 72), Bytes(id, id + kKeyIdSize));
    EXPECT_EQ(Bytes(block.begin() + 72, block.begin() + 80), Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(block.begin() + 80, block.end()), "QELSigEC");
}

// Damaged key files are refused, never read past: every truncation of a good one.
TEST(P256Signing, EveryTruncationOfAKeyFileIsRefused) {
    const std::string pem = P256SigningKey::Generate()->PrivatePem();
    const std::string begin = "-----BEGIN PRIVATE KEY-----\n";
    const std::string body = pem.substr(begin.size(), pem.find("-----END") - begin.size());
    std::string base64;
    for (char c : body) {
        if (c != '\n') base64 += c;
    }
    // Whole base64 quads only, so each text decodes to a shorter DER prefix.
    for (size_t length = 4; length < base64.size(); length += 4) {
        const std::string cut = begin + base64.substr(0, length) + "\n-----END PRIVATE KEY-----\n";
        std::string error;
        EXPECT_FALSE(P256SigningKey::FromPem(cut, &error)) << length;
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(OpenSslTest, KeysOpenSslWritesAreReadOrRefusedWithTheReason) {
    ASSERT_TRUE(
        Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out pkcs8.pem"
            " && openssl pkey -in pkcs8.pem -pubout -out pkcs8.pub.pem"
            " && openssl ecparam -name prime256v1 -genkey -out sec1.pem"
            " && openssl ec -in sec1.pem -pubout -out sec1.pub.pem"
            " && openssl ec -in sec1.pem -pubout -conv_form compressed -out compressed.pem"
            " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem"
            " && openssl ecparam -name secp256k1 -genkey -out k1.pem"
            " && openssl ecparam -name prime256v1 -genkey -param_enc explicit -out explicit.pem"
            " && openssl genpkey -algorithm ED25519 -out ed25519.pem"
            " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem"
            " && openssl pkcs8 -topk8 -in pkcs8.pem -passout pass:secret -out encrypted.pem"))
        << Text("openssl.out");
    for (const char* name : {"pkcs8", "sec1"}) {
        SCOPED_TRACE(name);
        SigningKeyPair pair;
        std::string error;
        ASSERT_TRUE(SigningKeyFromPem(Text(std::string(name) + ".pem"), pair, &error)) << error;
        ASSERT_TRUE(pair.p256);
        EXPECT_FALSE(pair.dsa);
        P256PublicKey expected;
        ASSERT_TRUE(P256PublicKeyFromPem(Text(std::string(name) + ".pub.pem"), expected, &error))
            << error;
        EXPECT_TRUE(SameKey(expected, pair.p256->PublicKey()));
        // What openssl -pubout writes is what sfxpack writes.
        EXPECT_EQ(pair.p256->PublicPem(), Text(std::string(name) + ".pub.pem"));
    }
    P256PublicKey compressed;
    P256PublicKey uncompressed;
    std::string error;
    ASSERT_TRUE(P256PublicKeyFromPem(Text("compressed.pem"), compressed, &error)) << error;
    ASSERT_TRUE(P256PublicKeyFromPem(Text("sec1.pub.pem"), uncompressed, &error)) << error;
    EXPECT_TRUE(SameKey(compressed, uncompressed));

    struct Refused {
        const char* file;
        const char* reason;
    };
    const Refused refused[] = {
        {"p384.pem",
         "the curve P-384 (secp384r1); sfxpack signs with P-256 (prime256v1) keys only"},
        {"k1.pem", "the curve secp256k1"},
        {"explicit.pem", "explicit parameters"},
        {"ed25519.pem", "a key of a kind sfxpack does not sign with"},
        {"rsa.pem", "an RSA key"},
        {"encrypted.pem", "an encrypted private key"},
        {"pkcs8.pub.pem", "a public key; a private key is needed here"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.file);
        SigningKeyPair pair;
        std::string why;
        EXPECT_FALSE(SigningKeyFromPem(Text(r.file), pair, &why));
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
        EXPECT_FALSE(pair.p256 || pair.dsa);
    }
    P256PublicKey key;
    std::string why;
    ASSERT_TRUE(Run("openssl pkey -in p384.pem -pubout -out p384.pub.pem"));
    EXPECT_FALSE(P256PublicKeyFromPem(Text("p384.pub.pem"), key, &why));
    EXPECT_NE(why.find("P-384"), std::string::npos) << why;
    EXPECT_FALSE(
        P256PublicKeyFromPem(ReadText(fs::path(SFX_TEST_KEY_DIR) / "public-0.pem"), key, &why));
    EXPECT_NE(why.find("a DSA public key"), std::string::npos) << why;
}

TEST_F(OpenSslTest, TheLoaderTellsADsaKeyFromAP256One) {
    SigningKeyPair pair;
    std::string error;
    ASSERT_TRUE(SigningKeyFromPem(ReadText(fs::path(SFX_TEST_KEY_DIR) / "test-private-1.pem"), pair,
                                  &error))
        << error;
    EXPECT_TRUE(pair.dsa);
    EXPECT_FALSE(pair.p256);
}

TEST_F(OpenSslTest, OpenSslReadsTheKeysWrittenHereAndAcceptsTheirSignatures) {
    const auto key = P256SigningKey::Generate();
    std::ofstream(Path("key.pem"), std::ios::binary) << key->PrivatePem();
    std::ofstream(Path("key.pub.pem"), std::ios::binary) << key->PublicPem();
    ASSERT_TRUE(Run("openssl pkey -in key.pem -check -noout")) << Text("openssl.out");
    // Written as OpenSSL writes the same key, byte for byte.
    ASSERT_TRUE(Run("openssl pkey -in key.pem -out again.pem -outform PEM"));
    EXPECT_EQ(Text("again.pem"), key->PrivatePem());
    ASSERT_TRUE(Run("openssl pkey -in key.pem -pubout -out derived.pub.pem"));
    EXPECT_EQ(Text("derived.pub.pem"), key->PublicPem());
    // The key ID: SHA-256 of the SubjectPublicKeyInfo DER, its first 8 bytes.
    ASSERT_TRUE(Run("openssl pkey -pubin -in key.pub.pem -outform DER -out key.der"));
    const std::string spki = Text("key.der");
    const Bytes spkiDigest = Sha256Of(spki);
    uint8_t id[kKeyIdSize];
    key->KeyId(id);
    EXPECT_EQ(spki.size(), 91u);
    EXPECT_EQ(Hex(id, kKeyIdSize), Hex(spkiDigest.data(), kKeyIdSize));

    const Bytes digest = Sha256Of("the signed range");
    uint8_t signature[kP256SignatureSize];
    key->Sign(digest.data(), signature);
    // r || s as the DER SEQUENCE of two INTEGERs that OpenSSL reads.
    auto integer = [](const uint8_t* bytes) {
        Bytes value(bytes, bytes + 32);
        while (value.size() > 1 && value[0] == 0 && value[1] < 0x80) value.erase(value.begin());
        if (value[0] >= 0x80) value.insert(value.begin(), 0);
        value.insert(value.begin(), {0x02, static_cast<uint8_t>(value.size())});
        return value;
    };
    Bytes sequence = integer(signature);
    const Bytes s = integer(signature + 32);
    sequence.insert(sequence.end(), s.begin(), s.end());
    sequence.insert(sequence.begin(), {0x30, static_cast<uint8_t>(sequence.size())});
    WriteBytes(Path("digest.bin"), digest.data(), digest.size());
    WriteBytes(Path("signature.der"), sequence.data(), sequence.size());
    EXPECT_TRUE(
        Run("openssl pkeyutl -verify -pubin -inkey key.pub.pem -in digest.bin "
            "-sigfile signature.der"))
        << Text("openssl.out");
    sequence[sequence.size() - 1] ^= 0x01;
    WriteBytes(Path("signature.der"), sequence.data(), sequence.size());
    EXPECT_FALSE(
        Run("openssl pkeyutl -verify -pubin -inkey key.pub.pem -in digest.bin "
            "-sigfile signature.der"));
}

// Signatures OpenSSL makes on fresh keys over random messages verify; one flipped bit of the
// message, of r, of s or of the key is refused.
TEST_F(OpenSslTest, SignaturesOpenSslMakesVerifyAndOneFlippedBitIsRefused) {
    std::mt19937 random(20261213);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string message(1 + random() % 3000, '\0');
        for (char& c : message) c = static_cast<char>(random());
        WriteBytes(Path("message.bin"), message.data(), message.size());
        ASSERT_TRUE(
            Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem"
                " && openssl pkey -in k.pem -pubout -out k.pub.pem"
                " && openssl dgst -sha256 -sign k.pem -out signature.der message.bin"))
            << Text("openssl.out");
        P256PublicKey key;
        std::string error;
        ASSERT_TRUE(P256PublicKeyFromPem(Text("k.pub.pem"), key, &error)) << error;
        const std::string der = Text("signature.der");
        uint8_t signature[kP256SignatureSize];
        ASSERT_TRUE(DecodeDerP256Signature(reinterpret_cast<const uint8_t*>(der.data()), der.size(),
                                           signature));
        const Bytes digest = Sha256Of(message);
        ASSERT_EQ(VerifyP256Signature(digest.data(), signature, key), kOk);

        const size_t bit = random();
        std::string changed = message;
        changed[bit / 8 % changed.size()] ^= static_cast<char>(1 << bit % 8);
        EXPECT_EQ(VerifyP256Signature(Sha256Of(changed).data(), signature, key), kBadSignature);
        for (size_t half : {0, 32}) {
            uint8_t flipped[kP256SignatureSize];
            std::memcpy(flipped, signature, sizeof(flipped));
            flipped[half + bit % 32] ^= static_cast<uint8_t>(1 << bit % 8);
            EXPECT_EQ(VerifyP256Signature(digest.data(), flipped, key), kBadSignature) << half;
        }
        P256PublicKey flippedKey = key;
        (bit % 2 ? flippedKey.x : flippedKey.y)[bit % 32] ^= static_cast<uint8_t>(1 << bit % 8);
        EXPECT_EQ(VerifyP256Signature(digest.data(), signature, flippedKey), kBadSignature);
    }
}

}  // namespace
}  // namespace sfx
