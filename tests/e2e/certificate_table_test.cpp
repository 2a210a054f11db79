// The closing raw block of a real package, found behind a PE certificate table appended to
// the image of this tree's own stub (PE32 or PE32+: their data directories sit at different
// places, which a hand-made fixture alone would not show).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "signature/signature.h"
#include "support/little_endian.h"
#include "support/support.h"

namespace sfx {
namespace {

using testing_support::FromBuild;
using testing_support::PutU32;
using testing_support::ReadText;

// The image with a certificate table behind it, as a signing tool appends one: zero padding
// to an 8-byte boundary, then a WIN_CERTIFICATE of `payload` bytes.
std::string WithCertificateTable(std::string image, size_t payload) {
    image.append((8 - image.size() % 8) % 8, '\0');
    const size_t table = image.size();
    const uint32_t length = static_cast<uint32_t>(8 + payload);
    std::string certificate(length, '\x5A');
    PutU32(certificate, 0, length);
    PutU32(certificate, 4, 0x00020200);  // revision 2, PKCS#7 signed data
    image += certificate;
    PeSigningFields fields;
    EXPECT_TRUE(testing_support::FindSigningFields(image, fields));
    PutU32(image, fields.certificateEntryOffset, static_cast<uint32_t>(table));
    PutU32(image, fields.certificateEntryOffset + 4, length);
    return image;
}

uint32_t RawBlockOffset(std::string& image, uint8_t* signature) {
    CMFile stream;
    EXPECT_TRUE(stream.Attach(reinterpret_cast<uint8_t*>(image.data()),
                              static_cast<uint32_t>(image.size())));
    uint32_t offset = 0;
    EXPECT_EQ(FindRawSignatureBlock(stream, signature, &offset), 0u);
    return offset;
}

TEST(CertificateTable, RawBlockOfTheRealImageIsFoundBehindIt) {
    const std::string package = ReadText(FromBuild(SFX_E2E_PACKAGES) + L"\\good.exe");
    ASSERT_GT(package.size(), 4096u);
    std::string plain = package;
    uint8_t expected[kSignatureSize];
    const uint32_t offset = RawBlockOffset(plain, expected);
    ASSERT_EQ(offset, package.size() - kRawBlockSize);

    // Bytes put in before the closing block give every padding length from none to seven.
    for (size_t extra = 0; extra < 8; ++extra) {
        SCOPED_TRACE(extra);
        std::string grown =
            package.substr(0, offset) + std::string(extra, '\x11') + package.substr(offset);
        std::string signed_ = WithCertificateTable(grown, 1200);
        uint8_t found[kSignatureSize] = {};
        EXPECT_EQ(RawBlockOffset(signed_, found), offset + extra);
        EXPECT_EQ(std::memcmp(found, expected, kSignatureSize), 0);
    }
}

TEST(CertificateTable, EntryPointingAtNoBlockFindsNone) {
    std::string image = WithCertificateTable(ReadText(FromBuild(SFX_STUB_PATH)), 64);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(reinterpret_cast<uint8_t*>(image.data()),
                              static_cast<uint32_t>(image.size())));
    EXPECT_EQ(FindRawSignatureBlock(stream, nullptr, nullptr), kBadSignature);
}

}  // namespace
}  // namespace sfx
