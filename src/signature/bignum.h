// The little big-number arithmetic the signature checks share (private to this module):
// unsigned numbers as little-endian 32-bit limbs, up to 1024 bits, with Montgomery
// multiplication for odd moduli. Nothing here runs in constant time: it checks public data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sfx::bignum {

constexpr int kMaxLimbs = 32;  // 1024 bits: a DSA p

using Limbs = uint32_t[kMaxLimbs];

// A modulus with what Montgomery multiplication needs: its limbs, their count n, -m^-1 mod
// 2^32, and R^2 mod m (R = 2^(32n)).
struct Modulus {
    Limbs m = {};
    int n = 0;
    uint32_t inverse = 0;
    Limbs r2 = {};
};

// The count of bytes after the leading zero bytes.
int SignificantBytes(const uint8_t* bytes, int count);
// a >= b over n limbs.
bool NotLess(const uint32_t* a, const uint32_t* b, int n);
// a -= b over n limbs; returns the borrow.
uint32_t Subtract(uint32_t* a, const uint32_t* b, int n);
// a += b over n limbs; returns the carry.
uint32_t Add(uint32_t* a, const uint32_t* b, int n);
// r = (big-endian bytes) mod m, of any length.
void Reduce(const uint8_t* bytes, size_t count, const Modulus& mod, uint32_t* r);
// The n limbs of a number known to be below 2^(32n), from `count` big-endian bytes.
void FromBytes(const uint8_t* bytes, int count, uint32_t* out, int n);
// The 4n big-endian bytes of n limbs.
void ToBytes(const uint32_t* limbs, int n, uint8_t* out);

// Fills `mod` from the big-endian bytes of an odd modulus of at most kMaxLimbs limbs; false
// for an even, zero or longer one.
bool SetUp(const uint8_t* bytes, int count, Modulus& mod);
// out = a * b / R mod m, for a, b < m. `out` may be `a` or `b`.
void Multiply(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out);
// out = base^exponent in Montgomery form, for a base in Montgomery form and an exponent of
// `bits` bits given as limbs.
void Power(const uint32_t* base, const uint32_t* exponent, int bits, const Modulus& mod,
           uint32_t* out);
// a * b mod m, for a, b < m, neither in Montgomery form.
void MultiplyMod(const uint32_t* a, const uint32_t* b, const Modulus& mod, uint32_t* out);
// a^-1 mod m for a prime m and 0 < a < m, as a^(m-2); neither in Montgomery form.
void InverseModPrime(const uint32_t* a, const Modulus& mod, uint32_t* out);

}  // namespace sfx::bignum
