// The signing side of package signatures: DSA keys as OpenSSL writes them (PEM), signatures
// over an MD5 digest, and the three kinds of block that close a signed file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signature/signature.h"

namespace sfx {

// A DSA private key (p 1024 bits, q 160 bits) with its domain parameters.
class DsaSigningKey {
  public:
    ~DsaSigningKey();
    DsaSigningKey(const DsaSigningKey&) = delete;
    DsaSigningKey& operator=(const DsaSigningKey&) = delete;

    // From PEM text ("BEGIN PRIVATE KEY", PKCS#8, as `openssl genpkey` writes it). Null with
    // a reason in `error` when the text is no valid DSA key of the sizes above.
    static std::unique_ptr<DsaSigningKey> FromPem(const std::string& pem, std::string* error);
    // A fresh key pair with new domain parameters, from the system's random source.
    static std::unique_ptr<DsaSigningKey> Generate();

    // The key as PEM text: the private key (PKCS#8) and its public key (X.509).
    std::string PrivatePem() const;
    std::string PublicPem() const;
    DsaPublicKey PublicKey() const;

    // r and s (20 bytes each, big-endian) over the digest read as one big-endian number.
    // The nonce is derived from the key and the digest (RFC 6979, HMAC-SHA-256): the same
    // digest gives the same signature.
    void Sign(const uint8_t* digest, uint32_t digestLength, uint8_t signature[40]) const;

  private:
    struct Parts;
    explicit DsaSigningKey(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Reads a public key from PEM text ("BEGIN PUBLIC KEY", X.509). False with a reason.
bool PublicKeyFromPem(const std::string& pem, DsaPublicKey& key, std::string* error);

// The blocks, as bytes to append after the signed range.
std::vector<uint8_t> MakeRawBlock(const uint8_t signature[40]);
std::vector<uint8_t> MakeHexBlock(const uint8_t signature[40]);
std::vector<uint8_t> MakeDigestBlock(const uint8_t digest[16]);

// Appends to `bytes` the block that signs all of them: raw (MD5 of every byte, the PE
// signing fields read as zeros, as Md5OfSignedBuffer takes it), hex or digest (MD5 of the
// bytes 0x20..0x7F only).
void AppendRawSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key);
void AppendHexSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key);
void AppendDigestBlock(std::vector<uint8_t>& bytes);

// Signs SHA-256 digests with a P-256 key, wherever the key lives (a PEM file, an HSM behind a
// command).
class DigestSigner {
  public:
    virtual ~DigestSigner() = default;
    virtual P256PublicKey PublicKey() const = 0;
    // r || s over the 32-byte digest. False with a reason in `error` (the command failed, gave
    // something that is neither DER nor 64 bytes, or a signature the public key does not verify).
    virtual bool SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                            std::string* error) const = 0;
};

}  // namespace sfx
