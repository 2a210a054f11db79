// SHA-256: the known answers of FIPS 180, and each compression function (portable, x86 SHA
// extensions, and the one chosen at run time) against the portable one and Crypto++'s SHA-256
// over many lengths fed in pieces split anywhere.
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "signature/sha256_blocks.h"
#include "signature/signature.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::Hex;

struct Compressor {
    const char* name;
    Sha256::BlockFunction (*get)();  // null when this build or processor lacks it
};

const Compressor kCompressors[] = {
    {"Portable", [] { return Sha256::BlockFunction{&sha256::PortableBlocks}; }},
    {"ShaExtensions", &sha256::ShaExtensionBlocks},
    {"ChosenAtRunTime", &sha256::FastestBlocks},
};

class Sha256Path : public ::testing::TestWithParam<Compressor> {
  protected:
    void SetUp() override {
        blocks_ = GetParam().get();
        // Said, not skipped: gtest's skip brings the 32-bit test program down under user-mode
        // emulation, which reports no SHA extensions.
        if (blocks_ == nullptr) std::printf("  this processor has no SHA extensions: not run\n");
    }

    // The digest of `bytes` fed through this path in pieces, cut at `cuts`.
    std::string Digest(const uint8_t* bytes, size_t count, std::initializer_list<size_t> cuts) {
        Sha256 sha256(blocks_);
        size_t done = 0;
        for (const size_t cut : cuts) {
            sha256.Update(bytes + done, cut - done);
            done = cut;
        }
        sha256.Update(bytes + done, count - done);
        uint8_t digest[32];
        sha256.Final(digest);
        return Hex(digest, sizeof(digest));
    }

    Sha256::BlockFunction blocks_ = nullptr;
};

TEST_P(Sha256Path, GivesTheKnownAnswersOfFips180) {
    if (blocks_ == nullptr) return;
    struct KnownAnswer {
        std::string message;
        const char* digest;
    };
    const KnownAnswer answers[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 448 bits
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const KnownAnswer& answer : answers) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(answer.message.data());
        const size_t count = answer.message.size();
        EXPECT_EQ(Digest(bytes, count, {}), answer.digest) << count << " bytes";
        EXPECT_EQ(Digest(bytes, count, {count / 3, 2 * count / 3}), answer.digest)
            << count << " bytes in three pieces";
    }
}

TEST_P(Sha256Path, AgreesWithThePortableOneAndCryptoPPOverRandomLengthsAndSplits) {
    if (blocks_ == nullptr) return;
    std::mt19937 random(20261213);
    Bytes bytes(5000);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    for (int round = 0; round < 600; ++round) {
        // Mostly short messages, around the block and padding edges, and some long ones.
        const size_t count = round < 300 ? static_cast<size_t>(round)
                                         : std::uniform_int_distribution<size_t>(0, 5000)(random);
        std::uniform_int_distribution<size_t> anywhere(0, count);
        size_t first = anywhere(random);
        size_t second = anywhere(random);
        if (second < first) std::swap(first, second);

        uint8_t expected[32];
        CryptoPP::SHA256().CalculateDigest(expected, bytes.data(), count);
        Sha256 portable(&sha256::PortableBlocks);
        portable.Update(bytes.data(), count);
        uint8_t portableDigest[32];
        portable.Final(portableDigest);
        ASSERT_EQ(Hex(portableDigest, 32), Hex(expected, 32)) << count << " bytes";
        ASSERT_EQ(Digest(bytes.data(), count, {first, second}), Hex(expected, 32))
            << count << " bytes cut at " << first << " and " << second;
    }
}

INSTANTIATE_TEST_SUITE_P(Compressors, Sha256Path, ::testing::ValuesIn(kCompressors),
                         [](const ::testing::TestParamInfo<Compressor>& info) {
                             return std::string(info.param.name);
                         });

// 2^29 bytes are 2^32 bits: a length kept in 32 bits would close the hash as if nothing
// were fed. One zero buffer of 1 MiB, fed again and again, so the row costs one pass.
TEST(Sha256, KnownAnswerPast512MiB) {
    const Bytes zeros(size_t{1} << 20);
    Sha256 sha256;
    for (int piece = 0; piece < 512; ++piece) sha256.Update(zeros.data(), zeros.size());
    uint8_t digest[32];
    sha256.Final(digest);
    EXPECT_EQ(Hex(digest, 32), "9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767");
}

TEST(Sha256OfBuffer, IsTheStreamedDigest) {
    const Bytes message = testing_support::ToBytes("abc");
    uint8_t digest[32];
    Sha256OfBuffer(message.data(), message.size(), digest);
    EXPECT_EQ(Hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace sfx
