// The DSA check of one signature against one key: numbers of up to 1024 bits (bignum.h),
// Montgomery multiplication for the exponentiations mod p and the products and the inverse
// mod q.
#include <cstring>

#include "signature/bignum.h"
#include "signature/signature.h"

namespace sfx {

using bignum::FromBytes;
using bignum::Limbs;
using bignum::Modulus;
using bignum::Multiply;
using bignum::NotLess;
using bignum::Reduce;
using bignum::SignificantBytes;

Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          const DsaPublicKey& key) {
    // The signature is r and s of q's length each; only a 20-byte q gives the 40 bytes.
    const int half = SignificantBytes(key.q, sizeof(key.q));
    if (2 * half != static_cast<int>(kSignatureSize)) return kBadSignature;
    Modulus p;
    Modulus q;
    if (!bignum::SetUp(key.p, sizeof(key.p), p) || !bignum::SetUp(key.q, sizeof(key.q), q)) {
        return kBadSignature;
    }

    // 1 <= r, s < q, before any exponentiation.
    Limbs r = {};
    Limbs s = {};
    FromBytes(signature, half, r, q.n);
    FromBytes(signature + half, half, s, q.n);
    const Limbs zero = {};
    if (NotLess(zero, r, q.n) || NotLess(zero, s, q.n) || NotLess(r, q.m, q.n) ||
        NotLess(s, q.m, q.n)) {
        return kBadSignature;
    }

    // w = s^-1 mod q: q is prime.
    Limbs w = {};
    bignum::InverseModPrime(s, q, w);

    Limbs e = {};
    Reduce(digest, digestLength, q, e);
    Limbs u1 = {};
    Limbs u2 = {};
    bignum::MultiplyMod(e, w, q, u1);
    bignum::MultiplyMod(r, w, q, u2);

    // v = (g^u1 y^u2 mod p) mod q
    Limbs g = {};
    Limbs y = {};
    Reduce(key.g, sizeof(key.g), p, g);
    Reduce(key.y, sizeof(key.y), p, y);
    Multiply(g, p.r2, p, g);
    Multiply(y, p.r2, p, y);
    Limbs gu1 = {};
    Limbs yu2 = {};
    bignum::Power(g, u1, 32 * q.n, p, gu1);
    bignum::Power(y, u2, 32 * q.n, p, yu2);
    Limbs product = {};
    Multiply(gu1, yu2, p, product);
    const Limbs one = {1};
    Multiply(product, one, p, product);
    uint8_t bytes[4 * bignum::kMaxLimbs];
    bignum::ToBytes(product, p.n, bytes);
    Limbs v = {};
    Reduce(bytes, 4 * p.n, q, v);
    return std::memcmp(v, r, sizeof(uint32_t) * q.n) == 0 ? kOk : kBadSignature;
}

}  // namespace sfx
