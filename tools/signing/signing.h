// The signing side of package signatures: DSA and P-256 keys as OpenSSL writes them (PEM),
// DSA signatures over an MD5 digest and P-256 ones over a SHA-256 digest, and the kinds of
// block that close a signed file.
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

// Signs SHA-256 digests with a P-256 key, wherever the key lives (a PEM file, an HSM behind a
// command).
class DigestSigner {
  public:
    virtual ~DigestSigner() = default;
    virtual P256PublicKey PublicKey() const = 0;
    // r || s over the 32-byte digest. False with a reason in `error` (the command failed, gave
    // something that is neither DER nor 64 bytes, or a signature the public key does not
    // verify).
    virtual bool SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                            std::string* error) const = 0;
};

// An ECDSA private key on the curve P-256 (prime256v1, secp256r1).
class P256SigningKey : public DigestSigner {
  public:
    ~P256SigningKey() override;
    P256SigningKey(const P256SigningKey&) = delete;
    P256SigningKey& operator=(const P256SigningKey&) = delete;

    // From PEM text: PKCS#8 ("BEGIN PRIVATE KEY", as `openssl genpkey -algorithm EC` writes
    // it) or SEC1 ("BEGIN EC PRIVATE KEY", as `openssl ecparam -genkey` writes it). Null with
    // a reason in `error` for a key of another curve or kind, or one that does not check out
    // (a scalar outside 1..n-1, a public key in the file that is not its own).
    static std::unique_ptr<P256SigningKey> FromPem(const std::string& pem, std::string* error);
    // From the private scalar, 32 bytes big-endian; null outside 1..n-1.
    static std::unique_ptr<P256SigningKey> FromScalar(const uint8_t scalar[32]);
    // A fresh key from the system's random source.
    static std::unique_ptr<P256SigningKey> Generate();

    // The private key as PKCS#8 PEM, and its public key as X.509 SubjectPublicKeyInfo PEM
    // (as `openssl pkey -pubout` writes it).
    std::string PrivatePem() const;
    std::string PublicPem() const;
    P256PublicKey PublicKey() const override;
    // The first 8 bytes of SHA-256 of the public key's SubjectPublicKeyInfo DER.
    void KeyId(uint8_t id[kKeyIdSize]) const;

    // r || s over the digest. The nonce is derived from the key and the digest (RFC 6979,
    // HMAC-SHA-256): the same key and digest give the same signature.
    void Sign(const uint8_t digest[32], uint8_t signature[kP256SignatureSize]) const;
    // Sign, with the signature checked against the public key before it is given out (a
    // fault while signing must not reach a package). False only when that check fails.
    bool SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                    std::string* error) const override;

  private:
    struct Parts;
    explicit P256SigningKey(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// A private key of either kind, as `sfxpack create --key` takes it: exactly one of the two
// is set.
struct SigningKeyPair {
    std::unique_ptr<DsaSigningKey> dsa;
    std::unique_ptr<P256SigningKey> p256;
};
// Tells a DSA key from a P-256 one by the PEM's label and the key's algorithm, and reads it.
// False with a reason for anything else (a public key, an encrypted key, an RSA key, another
// curve).
bool SigningKeyFromPem(const std::string& pem, SigningKeyPair& key, std::string* error);

// Reads a P-256 public key from PEM text ("BEGIN PUBLIC KEY", X.509 SubjectPublicKeyInfo,
// the point uncompressed or compressed). False with a reason for another kind or curve, or a
// point not on the curve.
bool P256PublicKeyFromPem(const std::string& pem, P256PublicKey& key, std::string* error);
// The public key as X.509 SubjectPublicKeyInfo PEM.
std::string P256PublicPem(const P256PublicKey& key);

// The blocks, as bytes to append after the signed range.
std::vector<uint8_t> MakeRawBlock(const uint8_t signature[40]);
std::vector<uint8_t> MakeHexBlock(const uint8_t signature[40]);
std::vector<uint8_t> MakeDigestBlock(const uint8_t digest[16]);
// A P-256 block: r || s, the signing key's ID, the version and the magic.
std::vector<uint8_t> MakeP256Block(const uint8_t signature[kP256SignatureSize],
                                   const uint8_t keyId[kKeyIdSize]);

// Appends to `bytes` the block that signs all of them: raw (MD5 of every byte, the PE
// signing fields read as zeros, as Md5OfSignedBuffer takes it), hex or digest (MD5 of the
// bytes 0x20..0x7F only).
void AppendRawSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key);
void AppendHexSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key);
void AppendDigestBlock(std::vector<uint8_t>& bytes);

}  // namespace sfx
