// A stand-in for an HSM's signing tool, for the tests of create --sign-command where no OpenSSL
// command line runs (Windows): reads the 32-byte digest from its standard input and writes an
// ECDSA signature over it, with random nonces as HSMs take them, by the P-256 key of a PEM file
// (PKCS#8), in DER or as r || s. For the refusals it can give something else, or fail.
// usage: sfx_test_signer der|rs|garbage|fail KEY.pem
#include <cryptopp/base64.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using CryptoPP::Integer;
using PrivateKey = CryptoPP::DL_PrivateKey_EC<CryptoPP::ECP>;

bool LoadKey(const char* path, PrivateKey& key) {
    std::ifstream in(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "-----BEGIN PRIVATE KEY-----";
    const size_t from = pem.find(begin);
    const size_t to = pem.find("-----END PRIVATE KEY-----");
    if (from == std::string::npos || to == std::string::npos || to < from) return false;
    CryptoPP::ByteQueue der;
    const CryptoPP::StringSource decode(pem.substr(from + begin.size(), to - from - begin.size()),
                                        true,
                                        new CryptoPP::Base64Decoder(new CryptoPP::Redirector(der)));
    try {
        key.Load(der);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    return key.GetGroupParameters().GetCurve().GetField().GetModulus().BitCount() == 256;
}

// An INTEGER of DER: minimal, with a zero byte before a first byte whose high bit is set.
std::vector<uint8_t> DerInteger(const Integer& value) {
    std::vector<uint8_t> bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    if (bytes[0] & 0x80) bytes.insert(bytes.begin(), 0);
    bytes.insert(bytes.begin(), {0x02, static_cast<uint8_t>(bytes.size())});
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc != 3) {
        std::fputs("usage: sfx_test_signer der|rs|garbage|fail KEY.pem\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    uint8_t digest[32];
    if (std::fread(digest, 1, sizeof(digest), stdin) != sizeof(digest)) {
        std::fputs("sfx_test_signer: no 32-byte digest on the input\n", stderr);
        return 1;
    }
    if (mode == "fail") {
        std::fputs("sfx_test_signer: failing, as asked\n", stderr);
        return 1;
    }
    if (mode == "garbage") return std::fputs("no signature", stdout) < 0;
    PrivateKey key;
    if (!LoadKey(argv[2], key)) {
        std::fprintf(stderr, "sfx_test_signer: %s: no P-256 private key\n", argv[2]);
        return 1;
    }
    const auto& group = key.GetGroupParameters();
    const Integer& n = group.GetSubgroupOrder();
    const Integer e(digest, sizeof(digest));
    CryptoPP::AutoSeededRandomPool random;
    Integer r;
    Integer s;
    do {
        const Integer k(random, Integer::One(), n - 1);
        r = group.ConvertElementToInteger(group.ExponentiateBase(k)) % n;
        s = (k.InverseMod(n) * (e + key.GetPrivateExponent() * r)) % n;
    } while (r.IsZero() || s.IsZero());
    std::vector<uint8_t> out;
    if (mode == "rs") {
        out.resize(64);
        r.Encode(out.data(), 32);
        s.Encode(out.data() + 32, 32);
    } else {
        const std::vector<uint8_t> rDer = DerInteger(r);
        const std::vector<uint8_t> sDer = DerInteger(s);
        out = {0x30, static_cast<uint8_t>(rDer.size() + sDer.size())};
        out.insert(out.end(), rDer.begin(), rDer.end());
        out.insert(out.end(), sDer.begin(), sDer.end());
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
