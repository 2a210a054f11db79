// Signing through a command of the user's: the digest in, the signature out, checked before use.
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "package.h"
#include "platform.h"

namespace sfx::pack {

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
    // A private key given where its public half belongs is said as such, not as a file
    // without a public key in it.
    if (pem.find("PRIVATE KEY-----") != std::string::npos) {
        throw PackError{path +
                        ": a private key; --public-key takes its public half (openssl pkey -in "
                        "KEY -pubout -out PUBLIC.pem), since the signing command holds the key"};
    }
    P256PublicKey key{};
    std::string error;
    if (!P256PublicKeyFromPem(pem, key, &error)) throw PackError{path + ": " + error};
    return key;
}

}  // namespace sfx::pack
