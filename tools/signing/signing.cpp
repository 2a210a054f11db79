// DSA keys in PEM form, signatures over an MD5 digest, and the writers of the DSA and digest
// blocks.
#include "signing/signing.h"

#include <cryptopp/dsa.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <cstring>

#include "der.h"

namespace sfx {
namespace {

using CryptoPP::Integer;

const char kPrivateLabel[] = "PRIVATE KEY";
const char kPublicLabel[] = "PUBLIC KEY";

// The DER bytes of a PEM block, as Crypto++ loads keys from them.
bool PemBody(const std::string& pem, const char* label, CryptoPP::ByteQueue& queue) {
    der::Bytes body;
    if (!der::PemBody(pem, label, body)) return false;
    queue.Put(body.data(), body.size());
    return true;
}

std::string ToPem(CryptoPP::ByteQueue& queue, const char* label) {
    // Takes everything the queue holds, which is the whole of what Save wrote.
    der::Bytes body(queue.CurrentSize());
    queue.Get(body.data(), body.size());
    return der::ToPem(body, label);
}

// Exact bit lengths: a 1023-bit p or a 159-bit q is refused. With a 160-bit q, r and s each fit
// half of the signature.
bool SizesFit(const Integer& p, const Integer& q) {
    return p.BitCount() == 1024 && q.BitCount() == 160;
}

void Store(const Integer& value, uint8_t* out, size_t size) {
    value.Encode(out, size);
}

const char kHexDigits[] = "0123456789ABCDEF";

// Magic, then two uppercase hex characters per byte, then the magic again; byte 0x3C becomes '3'
// 'C'. The block is 2 × kBlockMagicSize + 2 × count bytes long, and magic is read as exactly
// kBlockMagicSize bytes, with no terminator.
std::vector<uint8_t> MakeTextBlock(const char* magic, const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> block(magic, magic + kBlockMagicSize);
    for (size_t i = 0; i < count; ++i) {
        block.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] >> 4]));
        block.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] & 0x0F]));
    }
    block.insert(block.end(), magic, magic + kBlockMagicSize);
    return block;
}

}  // namespace

struct DsaSigningKey::Parts {
    CryptoPP::DSA::PrivateKey key;
};

DsaSigningKey::DsaSigningKey(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
DsaSigningKey::~DsaSigningKey() = default;

std::unique_ptr<DsaSigningKey> DsaSigningKey::FromPem(const std::string& pem, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    try {
        CryptoPP::ByteQueue der;
        // Any other label, "DSA PRIVATE KEY" among them, fails here.
        if (!PemBody(pem, kPrivateLabel, der)) {
            return fail("no \"BEGIN PRIVATE KEY\" block (a PKCS#8 key, as openssl genpkey writes)");
        }
        auto parts = std::make_unique<Parts>();
        // Load expects PKCS#8 DER and throws on anything else, which the catch turns into "not a
        // DSA private key".
        parts->key.Load(der);
        CryptoPP::AutoSeededRandomPool random;
        // Level 2 asks Crypto++ for its fuller checks of the group and the private exponent, using
        // the random pool.
        if (!parts->key.Validate(random, 2)) return fail("the DSA key does not check out");
        const auto& group = parts->key.GetGroupParameters();
        if (!SizesFit(group.GetModulus(), group.GetSubgroupOrder())) {
            return fail("the key must have a 1024-bit p and a 160-bit q");
        }
        return std::unique_ptr<DsaSigningKey>(new DsaSigningKey(std::move(parts)));
    } catch (const CryptoPP::Exception&) {
        return fail("not a DSA private key");
    }
}

std::unique_ptr<DsaSigningKey> DsaSigningKey::Generate() {
    CryptoPP::AutoSeededRandomPool random;
    auto parts = std::make_unique<Parts>();
    // 1024-bit p with Crypto++'s default subgroup size for it, 160 bits.
    parts->key.GenerateRandomWithKeySize(random, 1024);
    return std::unique_ptr<DsaSigningKey>(new DsaSigningKey(std::move(parts)));
}

std::string DsaSigningKey::PrivatePem() const {
    CryptoPP::ByteQueue der;
    // Save writes PKCS#8 DER, the same form FromPem reads.
    parts_->key.Save(der);
    return ToPem(der, kPrivateLabel);
}

std::string DsaSigningKey::PublicPem() const {
    CryptoPP::DSA::PublicKey publicKey;
    parts_->key.MakePublicKey(publicKey);
    CryptoPP::ByteQueue der;
    publicKey.Save(der);
    return ToPem(der, kPublicLabel);
}

DsaPublicKey DsaSigningKey::PublicKey() const {
    const auto& group = parts_->key.GetGroupParameters();
    DsaPublicKey out;
    Store(group.GetModulus(), out.p, sizeof(out.p));
    Store(group.GetSubgroupOrder(), out.q, sizeof(out.q));
    Store(group.GetSubgroupGenerator(), out.g, sizeof(out.g));
    // y = g^x mod p is computed here, since the private key does not keep it.
    Store(CryptoPP::ModularExponentiation(group.GetSubgroupGenerator(),
                                          parts_->key.GetPrivateExponent(), group.GetModulus()),
          out.y, sizeof(out.y));
    return out;
}

void DsaSigningKey::Sign(const uint8_t* digest, uint32_t digestLength,
                         uint8_t signature[40]) const {
    const auto& group = parts_->key.GetGroupParameters();
    const Integer& p = group.GetModulus();
    const Integer& q = group.GetSubgroupOrder();
    const Integer& g = group.GetSubgroupGenerator();
    const Integer& x = parts_->key.GetPrivateExponent();
    // The whole digest becomes e, big-endian and unsigned, with no cut to q's size. The 16-byte
    // digest that AppendSignature passes is always below a 160-bit q.
    const Integer e(digest, digestLength, Integer::UNSIGNED, CryptoPP::BIG_ENDIAN_ORDER);
    // The nonce comes from the private key and the digest, as RFC 6979 derives it (with
    // HMAC-SHA-256): the same digest and key give the same signature, so packages can be
    // rebuilt byte for byte, and no weak random source can leak the key.
    const CryptoPP::DL_Algorithm_DSA_RFC6979<Integer, CryptoPP::SHA256> deterministic;
    Integer k = deterministic.GenerateRandom(x, q, e);
    // r = (g^k mod p) mod q; s = k^-1 (e + x r) mod q.
    Integer r = CryptoPP::ModularExponentiation(g, k, p) % q;
    Integer s = (k.InverseMod(q) * (e + x * r)) % q;
    // r or s of 0 comes with a chance of about 2^-160; a fresh random nonce then serves.
    CryptoPP::AutoSeededRandomPool random;
    while (r.IsZero() || s.IsZero()) {
        k = Integer(random, Integer::One(), q - 1);
        r = CryptoPP::ModularExponentiation(g, k, p) % q;
        s = (k.InverseMod(q) * (e + x * r)) % q;
    }
    // Each half is big-endian and padded on the left with zeros.
    Store(r, signature, kSignatureSize / 2);
    Store(s, signature + kSignatureSize / 2, kSignatureSize / 2);
}

bool PublicKeyFromPem(const std::string& pem, DsaPublicKey& key, std::string* error) {
    try {
        CryptoPP::ByteQueue der;
        if (!PemBody(pem, kPublicLabel, der)) {
            if (error) *error = "no \"BEGIN PUBLIC KEY\" block";
            return false;
        }
        CryptoPP::DSA::PublicKey publicKey;
        // Throws on anything that is not an X.509 DSA public key; the catch reports that.
        publicKey.Load(der);
        const auto& group = publicKey.GetGroupParameters();
        if (!SizesFit(group.GetModulus(), group.GetSubgroupOrder())) {
            if (error) *error = "the key must have a 1024-bit p and a 160-bit q";
            return false;
        }
        Store(group.GetModulus(), key.p, sizeof(key.p));
        Store(group.GetSubgroupOrder(), key.q, sizeof(key.q));
        Store(group.GetSubgroupGenerator(), key.g, sizeof(key.g));
        // Unlike DsaSigningKey::PublicKey, y is taken as the file gives it.
        Store(publicKey.GetPublicElement(), key.y, sizeof(key.y));
        return true;
    } catch (const CryptoPP::Exception&) {
        if (error) *error = "not a DSA public key";
        return false;
    }
}

// The 40 signature bytes as they are, then the magic, with nothing before them.
std::vector<uint8_t> MakeRawBlock(const uint8_t signature[40]) {
    std::vector<uint8_t> block(signature, signature + kSignatureSize);
    block.insert(block.end(), kRawBlockMagic, kRawBlockMagic + kBlockMagicSize);
    return block;
}

std::vector<uint8_t> MakeHexBlock(const uint8_t signature[40]) {
    return MakeTextBlock(kHexBlockMagic, signature, kSignatureSize);
}

std::vector<uint8_t> MakeDigestBlock(const uint8_t digest[16]) {
    return MakeTextBlock(kDigestBlockMagic, digest, kDigestSize);
}

namespace {

// Signs the digest of `bytes` and appends the block made from the signature.
void AppendSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key, bool textDigest,
                     std::vector<uint8_t> (*makeBlock)(const uint8_t*)) {
    // The digest covers bytes as they stand before the block is added, so the block never covers
    // itself.
    uint8_t digest[kDigestSize];
    // The length is cut to 32 bits for the digest functions.
    const auto size = static_cast<uint32_t>(bytes.size());
    textDigest ? Md5OfText(bytes.data(), size, digest)
               : Md5OfSignedBuffer(bytes.data(), size, digest);
    uint8_t signature[kSignatureSize];
    key.Sign(digest, kDigestSize, signature);
    const std::vector<uint8_t> block = makeBlock(signature);
    bytes.insert(bytes.end(), block.begin(), block.end());
}

}  // namespace

void AppendRawSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key) {
    AppendSignature(bytes, key, false, MakeRawBlock);
}

void AppendHexSignature(std::vector<uint8_t>& bytes, const DsaSigningKey& key) {
    AppendSignature(bytes, key, true, MakeHexBlock);
}

void AppendDigestBlock(std::vector<uint8_t>& bytes) {
    uint8_t digest[kDigestSize];
    // The digest goes in as text, in place of a signature; no key is needed.
    Md5OfText(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    const std::vector<uint8_t> block = MakeDigestBlock(digest);
    bytes.insert(bytes.end(), block.begin(), block.end());
}

}  // namespace sfx
