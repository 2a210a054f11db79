// The DSA check of one signature against one key, with the little big-number arithmetic it
// needs: numbers of up to 1024 bits as 32-bit limbs, Montgomery multiplication for the
// exponentiations mod p and the products and the inverse mod q.
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

constexpr int kMaxLimbs = 32;  // 1024 bits: p; q takes 5

using Limbs = uint32_t[kMaxLimbs];

// A modulus with what Montgomery multiplication needs: its limbs, their count n, -m^-1 mod
// 2^32, and R^2 mod m (R = 2^(32n)).
struct Modulus {
    Limbs m = {};
    int n = 0;
    uint32_t inverse = 0;
    Limbs r2 = {};
};

int SignificantBytes(const uint8_t* bytes, int count) {
    int i = 0;
    while (i < count && bytes[i] == 0) ++i;
    return count - i;
}

// a >= b over n limbs.
bool NotLess(const uint32_t* a, const uint32_t* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

// a -= b over n limbs; returns the borrow.
uint32_t Subtract(uint32_t* a, const uint32_t* b, int n) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t difference = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(difference);
        borrow = (difference >> 32) & 1;
    }
    return static_cast<uint32_t>(borrow);
}

// r = (2r + bit) mod m, for r < m: the step of reducing a number bit by bit.
void DoubleAddBit(uint32_t* r, uint32_t bit, const Modulus& mod) {
    uint32_t carry = bit;
    for (int i = 0; i < mod.n; ++i) {
        const uint32_t top = r[i] >> 31;
        r[i] = (r[i] << 1) | carry;
        carry = top;
    }
    if (carry || NotLess(r, mod.m, mod.n)) Subtract(r, mod.m, mod.n);
}

// r = (big-endian bytes) mod m, of any length.
void Reduce(const uint8_t* bytes, size_t count, const Modulus& mod, uint32_t* r) {
    std::memset(r, 0, sizeof(uint32_t) * mod.n);
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) DoubleAddBit(r, (bytes[i] >> bit) & 1, mod);
    }
}

// The limbs of a number that is known to be below 2^(32n): big-endian bytes.
void FromBytes(const uint8_t* bytes, int count, uint32_t* out, int n) {
    std::memset(out, 0, sizeof(uint32_t) * n);
    for (int i = 0; i < count; ++i) {
        const int position = count - 1 - i;  // byte position from the least significant end
        out[position / 4] |= uint32_t{bytes[i]} << (8 * (position % 4));
    }
}

bool SetUp(const uint8_t* bytes, int count, Modulus& mod) {
    const int significant = SignificantBytes(bytes, count);
    mod.n = (significant + 3) / 4;
    if (mod.n == 0 || mod.n > kMaxLimbs) return false;
    FromBytes(bytes + (count - significant), significant, mod.m, mod.n);
    if ((mod.m[0] & 1) == 0) return false;  // no Montgomery form for an even modulus
    // -m^-1 mod 2^32 by Newton's iteration: each step doubles the correct low bits.
    uint32_t x = mod.m[0];
    for (int i = 0; i < 5; ++i) x *= 2 - mod.m[0] * x;
    mod.inverse = 0 - x;
    // R^2 mod m: 1 doubled 64n times.
    std::memset(mod.r2, 0, sizeof(mod.r2));
    mod.r2[0] = 1;
    for (int i = 0; i < 64 * mod.n; ++i) DoubleAddBit(mod.r2, 0, mod);
    return true;
}

// out = a * b / R mod m, for a, b < m (CIOS). `out` may be `a` or `b`.
void Multiply(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out) {
    const int n = mod.n;
    uint32_t t[kMaxLimbs + 2] = {};
    for (int i = 0; i < n; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < n; ++j) {
            const uint64_t sum = uint64_t{t[j]} + uint64_t{a[j]} * b[i] + carry;
            t[j] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        uint64_t sum = uint64_t{t[n]} + carry;
        t[n] = static_cast<uint32_t>(sum);
        t[n + 1] = static_cast<uint32_t>(sum >> 32);

        const uint32_t factor = t[0] * mod.inverse;
        sum = uint64_t{t[0]} + uint64_t{factor} * mod.m[0];
        carry = sum >> 32;
        for (int j = 1; j < n; ++j) {
            sum = uint64_t{t[j]} + uint64_t{factor} * mod.m[j] + carry;
            t[j - 1] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        sum = uint64_t{t[n]} + carry;
        t[n - 1] = static_cast<uint32_t>(sum);
        t[n] = t[n + 1] + static_cast<uint32_t>(sum >> 32);
    }
    if (t[n] != 0 || NotLess(t, mod.m, n)) Subtract(t, mod.m, n);
    std::memcpy(out, t, sizeof(uint32_t) * n);
}

// out = base^exponent in Montgomery form, for a base in Montgomery form and an exponent of
// `bits` bits given as limbs.
void Power(const uint32_t* base, const uint32_t* exponent, int bits, const Modulus& mod,
           uint32_t* out) {
    Limbs one = {};
    one[0] = 1;
    Multiply(mod.r2, one, mod, out);  // R mod m: 1 in Montgomery form
    for (int bit = bits - 1; bit >= 0; --bit) {
        Multiply(out, out, mod, out);
        if ((exponent[bit / 32] >> (bit % 32)) & 1) Multiply(out, base, mod, out);
    }
}

// a * b mod m, for a, b < m.
void MultiplyMod(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out) {
    Multiply(a, b, mod, out);         // a b / R
    Multiply(out, mod.r2, mod, out);  // a b
}

// The big-endian bytes of n limbs.
void ToBytes(const uint32_t* limbs, int n, uint8_t* out) {
    for (int i = 0; i < 4 * n; ++i) {
        out[4 * n - 1 - i] = static_cast<uint8_t>(limbs[i / 4] >> (8 * (i % 4)));
    }
}

}  // namespace

Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          const DsaPublicKey& key) {
    // The signature is r and s of q's length each; only a 20-byte q gives the 40 bytes.
    const int half = SignificantBytes(key.q, sizeof(key.q));
    if (2 * half != static_cast<int>(kSignatureSize)) return kBadSignature;
    Modulus p;
    Modulus q;
    if (!SetUp(key.p, sizeof(key.p), p) || !SetUp(key.q, sizeof(key.q), q)) return kBadSignature;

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

    // w = s^-1 mod q, as s^(q-2): q is prime.
    Limbs exponent = {};
    std::memcpy(exponent, q.m, sizeof(uint32_t) * q.n);
    const Limbs two = {2};
    Subtract(exponent, two, q.n);
    Limbs w = {};
    Limbs sMont = {};
    Multiply(s, q.r2, q, sMont);
    Power(sMont, exponent, 32 * q.n, q, w);
    Limbs one = {1};
    Multiply(w, one, q, w);  // out of Montgomery form

    Limbs e = {};
    Reduce(digest, digestLength, q, e);
    Limbs u1 = {};
    Limbs u2 = {};
    MultiplyMod(e, w, q, u1);
    MultiplyMod(r, w, q, u2);

    // v = (g^u1 y^u2 mod p) mod q
    Limbs g = {};
    Limbs y = {};
    Reduce(key.g, sizeof(key.g), p, g);
    Reduce(key.y, sizeof(key.y), p, y);
    Multiply(g, p.r2, p, g);
    Multiply(y, p.r2, p, y);
    Limbs gu1 = {};
    Limbs yu2 = {};
    Power(g, u1, 32 * q.n, p, gu1);
    Power(y, u2, 32 * q.n, p, yu2);
    Limbs product = {};
    Multiply(gu1, yu2, p, product);
    Multiply(product, one, p, product);
    uint8_t bytes[4 * kMaxLimbs];
    ToBytes(product, p.n, bytes);
    Limbs v = {};
    Reduce(bytes, 4 * p.n, q, v);
    return std::memcmp(v, r, sizeof(uint32_t) * q.n) == 0 ? kOk : kBadSignature;
}

}  // namespace sfx
