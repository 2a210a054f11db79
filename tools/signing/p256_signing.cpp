// P-256 keys in PEM form (PKCS#8, SEC1, X.509), deterministic ECDSA signatures over a SHA-256
// digest, the P-256 block, and the loader that tells a DSA key file from a P-256 one.
#include <cryptopp/asn.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <cstring>

#include "der.h"
#include "signing/signing.h"

namespace sfx {
namespace {

using CryptoPP::ECP;
using CryptoPP::Integer;
using der::Bytes;

// Object identifiers, as their DER contents.
const Bytes kEcPublicKeyOid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kDsaOid = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const Bytes kRsaOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kP256Oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

const char kPrivateLabel[] = "PRIVATE KEY";
const char kEcPrivateLabel[] = "EC PRIVATE KEY";
const char kPublicLabel[] = "PUBLIC KEY";

// A curve by its OID, in words, for a refusal.
std::string CurveName(const Bytes& oid) {
    struct Named {
        Bytes oid;
        const char* name;
    };
    static const Named kNames[] = {
        {{0x2B, 0x81, 0x04, 0x00, 0x22}, "P-384 (secp384r1)"},
        {{0x2B, 0x81, 0x04, 0x00, 0x23}, "P-521 (secp521r1)"},
        {{0x2B, 0x81, 0x04, 0x00, 0x0A}, "secp256k1"},
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}, "P-192 (prime192v1)"},
        {{0x2B, 0x81, 0x04, 0x00, 0x21}, "P-224 (secp224r1)"},
        {{0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, "brainpoolP256r1"},
    };
    // The OID is compared whole, byte for byte; any OID not in the table gets the generic wording.
    for (const Named& named : kNames) {
        if (named.oid == oid) return named.name;
    }
    return "a curve other than P-256";
}

std::string OtherCurve(const Bytes& oid) {
    return "the key is on the curve " + CurveName(oid) +
           "; sfxpack signs with P-256 (prime256v1) keys only";
}

// The curve's domain parameters, made once.
const CryptoPP::DL_GroupParameters_EC<ECP>& Group() {
    // A function-local static: it is built on the first call, and C++ makes that first
    // initialisation thread-safe.
    static const CryptoPP::DL_GroupParameters_EC<ECP> group(CryptoPP::ASN1::secp256r1());
    return group;
}

void Store(const Integer& value, uint8_t* out, size_t size) {
    // Big-endian, padded on the left with zeros to exactly size bytes.
    value.Encode(out, size);
}

P256PublicKey FromPoint(const ECP::Point& point) {
    P256PublicKey key;
    Store(point.x, key.x, sizeof(key.x));
    Store(point.y, key.y, sizeof(key.y));
    return key;
}

Bytes Spki(const P256PublicKey& key) {
    uint8_t der[kP256SubjectPublicKeyInfoSize];
    P256SubjectPublicKeyInfo(key, der);
    // The whole fixed-size SubjectPublicKeyInfo, whose last 66 bytes PrivatePem takes as the
    // point.
    return Bytes(der, der + sizeof(der));
}

// The point of an encoded public key (0x04 X Y, or 0x02/0x03 X), on the curve. False for
// anything else.
bool DecodePoint(const Bytes& encoded, ECP::Point& point) {
    const ECP& curve = Group().GetCurve();
    // A first byte of 0 is refused before the curve sees it; the identity and any point off the
    // curve are refused after decoding.
    return !encoded.empty() && encoded[0] != 0x00 &&
           curve.DecodePoint(point, encoded.data(), encoded.size()) && !point.identity &&
           curve.VerifyPoint(point);
}

// A SEC1 ECPrivateKey: version 1, the scalar, the curve (optional when PKCS#8 named it) and
// the public key (optional). `curveKnown` says the curve was named outside it.
bool ReadEcPrivateKey(der::Reader in, bool curveKnown, Integer& scalar, std::string& why) {
    // in is taken by value, so reading here never moves the caller's reader. The version must be
    // the one byte 1, and the scalar must be 1 to 32 bytes.
    der::Reader key(nullptr, 0);
    Bytes version;
    Bytes octets;
    if (!in.Read(der::kSequence, key) || !key.Read(der::kInteger, version) || version != Bytes{1} ||
        !key.Read(der::kOctetString, octets) || octets.empty() || octets.size() > 32) {
        why = "not an EC private key (SEC1) as OpenSSL writes it";
        return false;
    }
    der::Reader parameters(nullptr, 0);
    // The [0] curve is optional, but when present it must name P-256 even if PKCS#8 named it
    // already. Explicit parameters are a SEQUENCE there, so the OID read fails on them.
    if (key.Read(der::kContext0, parameters)) {
        Bytes oid;
        if (!parameters.Read(der::kOid, oid)) {
            why =
                "the key gives its curve by explicit parameters; give it by name (openssl ecparam "
                "-name prime256v1 -param_enc named_curve)";
            return false;
        }
        if (oid != kP256Oid) {
            why = OtherCurve(oid);
            return false;
        }
        curveKnown = true;
    }
    // Reached with curveKnown false only from an "EC PRIVATE KEY" block that lacks [0].
    if (!curveKnown) {
        why = "the key names no curve";
        return false;
    }
    // The octets are read as a big-endian number, then checked to be from 1 to n-1.
    scalar = Integer(octets.data(), octets.size());
    const Integer& n = Group().GetSubgroupOrder();
    if (scalar.IsZero() || scalar >= n) {
        why = "the private key is not a number from 1 to n-1 of the curve";
        return false;
    }
    der::Reader publicPart(nullptr, 0);
    // The [1] public key is optional and checked only when present.
    if (key.Read(der::kContext1, publicPart)) {
        // The public key the file carries must be the one the scalar gives.
        Bytes bits;
        ECP::Point carried;
        // bits[0] is the BIT STRING's count of unused bits and must be 0; the rest is the encoded
        // point.
        if (!publicPart.Read(der::kBitString, bits) || bits.empty() || bits[0] != 0 ||
            !DecodePoint(Bytes(bits.begin() + 1, bits.end()), carried) ||
            !(carried == Group().ExponentiateBase(scalar))) {
            why = "the public key in the file is not that of its private key";
            return false;
        }
    }
    return true;
}

// What a PKCS#8 PrivateKeyInfo holds: its algorithm, the curve for EC keys, the key's octets.
struct PrivateKeyInfo {
    Bytes algorithm;
    Bytes curve;  // empty unless the algorithm's parameter is a named curve
    bool explicitCurve = false;
    Bytes key;
};

// The version is read but not checked. Anything after the key's OCTET STRING (attributes, a public
// key) is left unread.
bool ReadPrivateKeyInfo(const Bytes& body, PrivateKeyInfo& info) {
    der::Reader in(body);
    der::Reader outer(nullptr, 0);
    der::Reader algorithm(nullptr, 0);
    Bytes version;
    if (!in.Read(der::kSequence, outer) || !outer.Read(der::kInteger, version) ||
        !outer.Read(der::kSequence, algorithm) || !algorithm.Read(der::kOid, info.algorithm)) {
        return false;
    }
    uint8_t tag = 0;
    // When PeekTag fails, tag stays 0, so neither branch is taken: no curve and explicitCurve
    // stays false, which the caller reports as "names no curve".
    if (algorithm.PeekTag(tag) && tag == der::kOid) {
        algorithm.Read(der::kOid, info.curve);
    } else if (tag == der::kSequence) {
        info.explicitCurve = true;
    }
    return outer.Read(der::kOctetString, info.key);
}

// The scalar of a P-256 key in either PEM form. False with the reason.
bool ReadP256Scalar(const std::string& pem, Integer& scalar, std::string& why) {
    Bytes body;
    // An "EC PRIVATE KEY" block is tried first, so it wins when the text holds both kinds. If it
    // decodes to nothing, the PKCS#8 block is tried instead.
    if (der::PemBody(pem, kEcPrivateLabel, body)) {
        return ReadEcPrivateKey(der::Reader(body), false, scalar, why);
    }
    if (!der::PemBody(pem, kPrivateLabel, body)) {
        why = "no \"BEGIN PRIVATE KEY\" or \"BEGIN EC PRIVATE KEY\" block";
        return false;
    }
    PrivateKeyInfo info;
    if (!ReadPrivateKeyInfo(body, info)) {
        why = "not a PKCS#8 private key";
        return false;
    }
    if (info.algorithm != kEcPublicKeyOid) {
        why = "not an EC private key";
        return false;
    }
    if (info.explicitCurve) {
        why = "the key gives its curve by explicit parameters; give it by name (prime256v1)";
        return false;
    }
    if (info.curve != kP256Oid) {
        why = info.curve.empty() ? "the key names no curve" : OtherCurve(info.curve);
        return false;
    }
    // The curve was named in the PKCS#8 algorithm, so the inner ECPrivateKey may omit [0].
    return ReadEcPrivateKey(der::Reader(info.key), true, scalar, why);
}

}  // namespace

// Kept behind a unique_ptr so that the header needs no Crypto++ types.
struct P256SigningKey::Parts {
    Integer scalar;
    P256PublicKey publicKey;
};

P256SigningKey::P256SigningKey(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
P256SigningKey::~P256SigningKey() = default;

// Every construction path ends here: the range check 1..n-1 and the public key, computed once as
// scalar times the base point, both live here alone.
std::unique_ptr<P256SigningKey> P256SigningKey::FromScalar(const uint8_t scalar[32]) {
    auto parts = std::make_unique<Parts>();
    parts->scalar = Integer(scalar, 32);
    if (parts->scalar.IsZero() || parts->scalar >= Group().GetSubgroupOrder()) return nullptr;
    parts->publicKey = FromPoint(Group().ExponentiateBase(parts->scalar));
    return std::unique_ptr<P256SigningKey>(new P256SigningKey(std::move(parts)));
}

std::unique_ptr<P256SigningKey> P256SigningKey::FromPem(const std::string& pem,
                                                        std::string* error) {
    // Crypto++ can throw while decoding numbers or points; any such throw becomes one generic
    // message.
    try {
        Integer scalar;
        std::string why;
        if (!ReadP256Scalar(pem, scalar, why)) {
            if (error) *error = why;
            return nullptr;
        }
        // Since the octets were at most 32 bytes and below n, they fit these 32 bytes, and
        // FromScalar checks the range once more.
        uint8_t bytes[32];
        Store(scalar, bytes, sizeof(bytes));
        return FromScalar(bytes);
    } catch (const CryptoPP::Exception&) {
        if (error) *error = "not a P-256 private key";
        return nullptr;
    }
}

std::unique_ptr<P256SigningKey> P256SigningKey::Generate() {
    CryptoPP::AutoSeededRandomPool random;
    // Drawn uniformly from 1 to n-1, so FromScalar never refuses it.
    const Integer scalar(random, Integer::One(), Group().GetSubgroupOrder() - 1);
    uint8_t bytes[32];
    Store(scalar, bytes, sizeof(bytes));
    return FromScalar(bytes);
}

std::string P256SigningKey::PrivatePem() const {
    // PKCS#8 as `openssl genpkey` writes it: the curve named in the algorithm, and a SEC1
    // ECPrivateKey with the scalar and the public key (no curve of its own).
    Bytes scalar(32);
    Store(parts_->scalar, scalar.data(), scalar.size());
    // The BIT STRING's contents, as in the SubjectPublicKeyInfo: 00 (no unused bits), 04, X, Y.
    const Bytes spki = Spki(parts_->publicKey);
    // The last 66 bytes are 00 04 X Y: 1 + 1 + 32 + 32.
    const Bytes point(spki.end() - 66, spki.end());
    // No [0] curve is written, so the result reads back only through the PKCS#8 path, which passes
    // curveKnown as true. All the lengths here fit Element's one- or two-byte length forms.
    Bytes sec1 = der::Element(der::kInteger, {1});
    for (const Bytes& part : {der::Element(der::kOctetString, scalar),
                              der::Element(der::kContext1, der::Element(der::kBitString, point))}) {
        sec1.insert(sec1.end(), part.begin(), part.end());
    }
    Bytes algorithm = der::Element(der::kOid, kEcPublicKeyOid);
    const Bytes curve = der::Element(der::kOid, kP256Oid);
    algorithm.insert(algorithm.end(), curve.begin(), curve.end());
    // PKCS#8 version 0, then the algorithm SEQUENCE (EC OID and curve OID), then the DER of the
    // ECPrivateKey wrapped in an OCTET STRING.
    Bytes info = der::Element(der::kInteger, {0});
    for (const Bytes& part :
         {der::Element(der::kSequence, algorithm),
          der::Element(der::kOctetString, der::Element(der::kSequence, sec1))}) {
        info.insert(info.end(), part.begin(), part.end());
    }
    return der::ToPem(der::Element(der::kSequence, info), kPrivateLabel);
}

std::string P256SigningKey::PublicPem() const {
    return P256PublicPem(parts_->publicKey);
}

P256PublicKey P256SigningKey::PublicKey() const {
    return parts_->publicKey;
}

void P256SigningKey::KeyId(uint8_t id[kKeyIdSize]) const {
    P256KeyId(parts_->publicKey, id);
}

// ECDSA with a nonce derived from the scalar and the digest, so the same key and digest always
// give the same 64 bytes: r, then s, each a 32-byte big-endian half.
void P256SigningKey::Sign(const uint8_t digest[32], uint8_t signature[kP256SignatureSize]) const {
    const Integer& n = Group().GetSubgroupOrder();
    const Integer& x = parts_->scalar;
    // n has 256 bits, as the digest: the digest is taken whole as the number e.
    const Integer e(digest, 32);
    const CryptoPP::DL_Algorithm_DSA_RFC6979<Integer, CryptoPP::SHA256> deterministic;
    Integer k = deterministic.GenerateRandom(x, n, e);
    Integer r;
    Integer s;
    // The pool is made on every call, even though it is used only in the near-impossible retry.
    CryptoPP::AutoSeededRandomPool random;
    for (;;) {
        // r is the x coordinate of kG taken mod n; s = k^-1 (e + x r) mod n.
        r = Group().ExponentiateBase(k).x % n;
        s = (k.InverseMod(n) * (e + x * r)) % n;
        if (!r.IsZero() && !s.IsZero()) break;
        // r or s of 0 comes with a chance of about 2^-256; a fresh random nonce then serves.
        k = Integer(random, Integer::One(), n - 1);
    }
    Store(r, signature, 32);
    Store(s, signature + 32, 32);
}

bool P256SigningKey::SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                                std::string* error) const {
    Sign(digest, signature);
    // The signature is checked against the stored public key before anyone can use it.
    if (VerifyP256Signature(digest, signature, parts_->publicKey) == kOk) return true;
    if (error) *error = "the signature made does not verify (a fault while signing)";
    return false;
}

bool SigningKeyFromPem(const std::string& pem, SigningKeyPair& key, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Both members are reset, so on any failure neither holds a key from an earlier call.
    key = SigningKeyPair{};
    // PKCS#8 wraps an encrypted key in a block of its own; OpenSSL's older forms ("EC PRIVATE
    // KEY", "DSA PRIVATE KEY") keep their label and say so in a header line.
    if (der::HasPemBlock(pem, "ENCRYPTED PRIVATE KEY") ||
        pem.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
        return fail(
            "an encrypted private key, protected by a passphrase; sfxpack reads unencrypted "
            "keys only (`openssl pkey -in KEY -out PLAIN.pem` writes one; keep it as safe as this "
            "one)");
    }
    if (der::HasPemBlock(pem, "DSA PRIVATE KEY")) {
        return fail(
            "a DSA key in OpenSSL's older form (\"BEGIN DSA PRIVATE KEY\"); sfxpack reads "
            "PKCS#8 (`openssl pkey -in KEY -out PKCS8.pem` writes it)");
    }
    // The EC label outranks a "PRIVATE KEY" block held in the same text.
    if (der::HasPemBlock(pem, kEcPrivateLabel)) {
        key.p256 = P256SigningKey::FromPem(pem, error);
        return key.p256 != nullptr;
    }
    Bytes body;
    if (!der::PemBody(pem, kPrivateLabel, body)) {
        // A public key is named only when there is no private block at all.
        if (der::HasPemBlock(pem, kPublicLabel)) {
            return fail("a public key; a private key is needed here");
        }
        return fail(
            "no \"BEGIN PRIVATE KEY\" or \"BEGIN EC PRIVATE KEY\" block (a key as "
            "`sfxpack keygen` or openssl genpkey writes it)");
    }
    PrivateKeyInfo info;
    if (!ReadPrivateKeyInfo(body, info)) return fail("not a PKCS#8 private key");
    if (info.algorithm == kEcPublicKeyOid) {
        // FromPem parses the text again; with no "EC PRIVATE KEY" block present, it reads this
        // same PKCS#8 block.
        key.p256 = P256SigningKey::FromPem(pem, error);
        return key.p256 != nullptr;
    }
    if (info.algorithm == kDsaOid) {
        // Left to Crypto++'s loader, which also checks the key and its sizes.
        key.dsa = DsaSigningKey::FromPem(pem, error);
        return key.dsa != nullptr;
    }
    if (info.algorithm == kRsaOid) return fail("an RSA key; sfxpack signs with P-256 or DSA keys");
    return fail("a key of a kind sfxpack does not sign with (P-256 or DSA)");
}

bool P256PublicKeyFromPem(const std::string& pem, P256PublicKey& key, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    Bytes body;
    if (!der::PemBody(pem, kPublicLabel, body)) return fail("no \"BEGIN PUBLIC KEY\" block");
    der::Reader in(body);
    der::Reader info(nullptr, 0);
    der::Reader algorithm(nullptr, 0);
    Bytes oid;
    Bytes bits;
    if (!in.Read(der::kSequence, info) || !info.Read(der::kSequence, algorithm) ||
        !algorithm.Read(der::kOid, oid)) {
        return fail("not an X.509 public key");
    }
    if (oid == kDsaOid) return fail("a DSA public key, not a P-256 one");
    if (oid != kEcPublicKeyOid) return fail("not an EC public key");
    Bytes curve;
    // The curve must be the OID that comes right after the algorithm OID.
    if (!algorithm.Read(der::kOid, curve)) return fail("the key names no curve");
    if (curve != kP256Oid) return fail(OtherCurve(curve));
    ECP::Point point;
    // Only the point decoding is guarded, since that is where Crypto++ may throw here.
    try {
        if (!info.Read(der::kBitString, bits) || bits.empty() || bits[0] != 0 ||
            !DecodePoint(Bytes(bits.begin() + 1, bits.end()), point)) {
            return fail("the public key is not a point of the curve P-256");
        }
    } catch (const CryptoPP::Exception&) {
        return fail("the public key is not a point of the curve P-256");
    }
    key = FromPoint(point);
    return true;
}

std::string P256PublicPem(const P256PublicKey& key) {
    return der::ToPem(Spki(key), kPublicLabel);
}

std::vector<uint8_t> MakeP256Block(const uint8_t signature[kP256SignatureSize],
                                   const uint8_t keyId[kKeyIdSize]) {
    // Filled with zeros first, so any byte not written below stays 0.
    std::vector<uint8_t> block(kP256BlockSize, 0);
    std::memcpy(block.data(), signature, kP256SignatureSize);
    std::memcpy(block.data() + kP256BlockKeyIdOffset, keyId, kKeyIdSize);
    block[kP256BlockVersionOffset] = kP256BlockVersion;
    std::memcpy(block.data() + kP256BlockSize - kBlockMagicSize, kP256BlockMagic, kBlockMagicSize);
    return block;
}

}  // namespace sfx
