// The signature checks' big-number arithmetic: schoolbook limbs and Montgomery (CIOS)
// multiplication, small enough for the stub and fast enough for a check or two a run.
#include "signature/bignum.h"

#include <cstring>

namespace sfx::bignum {
namespace {

// r = (2r + bit) mod m, for r < m: the step of reducing a number bit by bit.
void DoubleAddBit(uint32_t* r, uint32_t bit, const Modulus& mod) {
    // The carry starts as the bit to add, so the shift brings it into the lowest bit, and each
    // limb's top bit then moves into the next limb.
    uint32_t carry = bit;
    for (int i = 0; i < mod.n; ++i) {
        const uint32_t top = r[i] >> 31;
        r[i] = (r[i] << 1) | carry;
        carry = top;
    }
    // The doubled value is below 2m, so one subtraction of m brings it below m. A carry out of the
    // top limb means it passed 2^(32n); the subtraction wraps modulo 2^(32n) and still gives the
    // right limbs.
    if (carry || NotLess(r, mod.m, mod.n)) Subtract(r, mod.m, mod.n);
}

}  // namespace

// Bytes are big-endian: this counts what follows the leading zeros, and an all-zero input gives 0.
int SignificantBytes(const uint8_t* bytes, int count) {
    int i = 0;
    while (i < count && bytes[i] == 0) ++i;
    return count - i;
}

// Compares from the top limb down; equal numbers give true, so a value equal to m is still reduced
// to 0.
bool NotLess(const uint32_t* a, const uint32_t* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

uint32_t Subtract(uint32_t* a, const uint32_t* b, int n) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        // The borrow is bit 32 of the wrapped difference: 0 - 1 - 0 gives a limb of 0xFFFFFFFF and
        // a borrow of 1.
        const uint64_t difference = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(difference);
        borrow = (difference >> 32) & 1;
    }
    return static_cast<uint32_t>(borrow);
}

uint32_t Add(uint32_t* a, const uint32_t* b, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t sum = uint64_t{a[i]} + b[i] + carry;
        a[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    return static_cast<uint32_t>(carry);
}

void Reduce(const uint8_t* bytes, size_t count, const Modulus& mod, uint32_t* r) {
    std::memset(r, 0, sizeof(uint32_t) * mod.n);
    // The bytes are read most significant first, one bit at a time, so r never needs more than n
    // limbs.
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) DoubleAddBit(r, (bytes[i] >> bit) & 1, mod);
    }
}

void FromBytes(const uint8_t* bytes, int count, uint32_t* out, int n) {
    std::memset(out, 0, sizeof(uint32_t) * n);
    for (int i = 0; i < count; ++i) {
        const int position = count - 1 - i;  // byte position from the least significant end
        // Bytes 01 02 03 04 05 give out[0] = 0x02030405 and out[1] = 0x01; `n` must hold `count`
        // bytes.
        out[position / 4] |= uint32_t{bytes[i]} << (8 * (position % 4));
    }
}

void ToBytes(const uint32_t* limbs, int n, uint8_t* out) {
    for (int i = 0; i < 4 * n; ++i) {
        out[4 * n - 1 - i] = static_cast<uint8_t>(limbs[i / 4] >> (8 * (i % 4)));
    }
}

bool SetUp(const uint8_t* bytes, int count, Modulus& mod) {
    const int significant = SignificantBytes(bytes, count);
    // 5 significant bytes give 2 limbs.
    mod.n = (significant + 3) / 4;
    if (mod.n == 0 || mod.n > kMaxLimbs) return false;
    FromBytes(bytes + (count - significant), significant, mod.m, mod.n);
    if ((mod.m[0] & 1) == 0) return false;  // no Montgomery form for an even modulus
    // -m^-1 mod 2^32 by Newton's iteration: each step doubles the correct low bits.
    uint32_t x = mod.m[0];
    // For an odd m, m0 is its own inverse to 3 bits (m0 * m0 is 1 mod 8), so five steps give 3, 6,
    // 12, 24 and then 48 correct bits.
    for (int i = 0; i < 5; ++i) x *= 2 - mod.m[0] * x;
    mod.inverse = 0 - x;
    // R^2 mod m: 1 doubled 64n times.
    std::memset(mod.r2, 0, sizeof(mod.r2));
    mod.r2[0] = 1;
    for (int i = 0; i < 64 * mod.n; ++i) DoubleAddBit(mod.r2, 0, mod);
    return true;
}

void Multiply(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out) {
    const int n = mod.n;
    // The two limbs past n hold what the products carry above n limbs.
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

        // The factor makes t[0] + factor * m[0] end in 32 zero bits, so storing each sum one limb
        // lower (t[j - 1]) divides by 2^32.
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
    // After n rounds t is a b / R, below 2m for inputs below m, so one subtraction is enough.
    if (t[n] != 0 || NotLess(t, mod.m, n)) Subtract(t, mod.m, n);
    // t is copied out only at the end, so `out` may be `a` or `b`, as Power passes it.
    std::memcpy(out, t, sizeof(uint32_t) * n);
}

void Power(const uint32_t* base, const uint32_t* exponent, int bits, const Modulus& mod,
           uint32_t* out) {
    Limbs one = {};
    one[0] = 1;
    Multiply(mod.r2, one, mod, out);  // R mod m: 1 in Montgomery form
    // Square-and-multiply from the top bit down: `base` must be in Montgomery form, and `out`
    // stays in it.
    for (int bit = bits - 1; bit >= 0; --bit) {
        Multiply(out, out, mod, out);
        if ((exponent[bit / 32] >> (bit % 32)) & 1) Multiply(out, base, mod, out);
    }
}

void MultiplyMod(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out) {
    Multiply(a, b, mod, out);         // a b / R
    // Multiplying by R^2 cancels the division by R.
    Multiply(out, mod.r2, mod, out);  // a b
}

void InverseModPrime(const uint32_t* a, const Modulus& mod, uint32_t* out) {
    Limbs exponent = {};
    std::memcpy(exponent, mod.m, sizeof(uint32_t) * mod.n);
    const Limbs two = {2};
    // By Fermat's theorem a^(m - 2) is the inverse of a modulo a prime m; an a of 0 gives 0.
    Subtract(exponent, two, mod.n);
    Limbs aMont = {};
    Multiply(a, mod.r2, mod, aMont);
    Power(aMont, exponent, 32 * mod.n, mod, out);
    const Limbs one = {1};
    // Multiplying by 1 divides by R once more.
    Multiply(out, one, mod, out);  // out of Montgomery form
}

}  // namespace sfx::bignum
