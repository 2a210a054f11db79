// Signing through a command of the user's: the digest in, the signature out, checked before use.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "package.h"
#include "platform.h"

namespace sfx::pack {
namespace {

// Every P-256 key's SubjectPublicKeyInfo DER starts so (the algorithm id-ecPublicKey, the
// curve prime256v1, the bit string's header), and 0x04 || X || Y follows.
constexpr uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                       0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr size_t kP256SpkiSize = sizeof(kP256SpkiPrefix) + 65;

// The DER between "-----BEGIN PUBLIC KEY-----" and its end line; empty when there is none.
std::string PublicKeyDer(const std::string& pem) {
    const std::string begin = "-----BEGIN PUBLIC KEY-----";
    const std::string end = "-----END PUBLIC KEY-----";
    const size_t from = pem.find(begin);
    const size_t to = from == std::string::npos ? from : pem.find(end, from);
    if (to == std::string::npos) return std::string();
    std::string der;
    const CryptoPP::StringSource decode(pem.substr(from + begin.size(), to - from - begin.size()),
                                        true,
                                        new CryptoPP::Base64Decoder(new CryptoPP::StringSink(der)));
    return der;
}

}  // namespace

bool ReadCommandSignature(const std::string& output, const uint8_t digest[32],
                          const P256PublicKey& key, uint8_t signature[kP256SignatureSize],
                          std::string* error) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(output.data());
    // 64 bytes can be read both ways (a DER signature of short r and s is 64 bytes long too):
    // whichever the key verifies is the one the command meant.
    uint8_t candidate[kP256SignatureSize];
    bool readable = false;
    if (DecodeDerP256Signature(bytes, output.size(), candidate)) {
        readable = true;
        if (VerifyP256Signature(digest, candidate, key) == kOk) {
            std::memcpy(signature, candidate, sizeof(candidate));
            return true;
        }
    }
    if (output.size() == kP256SignatureSize) {
        readable = true;
        if (VerifyP256Signature(digest, bytes, key) == kOk) {
            std::memcpy(signature, bytes, kP256SignatureSize);
            return true;
        }
    }
    if (error) {
        *error = readable ? "gave a signature that the public key (--public-key) does not verify"
                          : "gave " + std::to_string(output.size()) +
                                " bytes that are neither a DER signature nor r || s (64 bytes)";
    }
    return false;
}

CommandSigner::CommandSigner(std::string command, P256PublicKey key)
    : command_(std::move(command)), key_(key) {}

P256PublicKey CommandSigner::PublicKey() const {
    return key_;
}

bool CommandSigner::SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                               std::string* error) const {
    std::string output;
    std::string why;
    const std::string input(reinterpret_cast<const char*>(digest), 32);
    if (!platform::RunCommand(command_, input, kSignatureOutputLimit, output, why) ||
        !ReadCommandSignature(output, digest, key_, signature, &why)) {
        if (error) *error = "the signing command (--sign-command) " + why;
        return false;
    }
    return true;
}

P256PublicKey LoadP256PublicKey(const std::string& path) {
    std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
    if (!in) throw PackError{path + ": cannot be read"};
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PackError{path + ": cannot be read"};
    const std::string der = PublicKeyDer(pem);
    P256PublicKey key{};
    if (der.size() == kP256SpkiSize &&
        std::memcmp(der.data(), kP256SpkiPrefix, sizeof(kP256SpkiPrefix)) == 0 &&
        P256PublicKeyFromBytes(
            reinterpret_cast<const uint8_t*>(der.data()) + sizeof(kP256SpkiPrefix), 65, key)) {
        return key;
    }
    DsaPublicKey dsa{};
    if (PublicKeyFromPem(pem, dsa, nullptr)) {
        throw PackError{path + ": is a DSA key; a signing command signs with a P-256 key"};
    }
    throw PackError{path +
                    ": is no P-256 public key (PEM \"BEGIN PUBLIC KEY\", as "
                    "openssl pkey -pubout writes it)"};
}

}  // namespace sfx::pack
