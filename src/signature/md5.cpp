// MD5 (RFC 1321), written for speed: whole 64-byte blocks straight from the caller's bytes,
// the 64 steps unrolled, the message words loaded little-endian through memcpy.
#include <cstring>

#include "signature/hash_buffer.h"
#include "signature/signature.h"

namespace sfx {
namespace {

// Rotates x left by s bits. The steps below use only shifts from 4 to 23, so neither shift here is
// ever by 32, which C++ leaves undefined for a 32-bit value.
inline uint32_t Rotate(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// The message word at p, read through memcpy because p can be any byte offset in the caller's
// buffer, not an aligned uint32_t.
inline uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);  // the targets are little-endian, as MD5 is
    return w;
}

// MD5's first-round function: each bit comes from y where x is 1 and from z where x is 0. This
// form takes three operations instead of the four of (x & y) | (~x & z).
#define SFX_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SFX_H(x, y, z) ((x) ^ (y) ^ (z))
// The fourth-round function.
#define SFX_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One MD5 step: add the round function, the message word and the constant, rotate, then add b.
// Each call passes a, b, c and d in a shifted order, so the four roles rotate without any values
// being moved.
#define SFX_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotate((a), (s));              \
    (a) += (b)
// G's two terms never carry into each other, so they can be added apart: the one that does
// not wait for b goes first.
#define SFX_STEP_G(a, b, c, d, x, t, s) \
    (a) += (x) + (t) + ((c) & ~(d));    \
    (a) += (b) & (d);                   \
    (a) = Rotate((a), (s));             \
    (a) += (b)

}  // namespace

// The starting chaining values from RFC 1321. An object takes any number of Update calls and then
// one Final.
Md5::Md5() {
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

// Hashes `count` whole 64-byte blocks. The state stays in locals across all blocks and is written
// back once at the end; a count of 0 leaves it unchanged.
void Md5::Blocks(const uint8_t* p, size_t count) {
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (; count > 0; --count, p += 64) {
        const uint32_t x0 = Word(p), x1 = Word(p + 4), x2 = Word(p + 8), x3 = Word(p + 12),
                       x4 = Word(p + 16), x5 = Word(p + 20), x6 = Word(p + 24), x7 = Word(p + 28),
                       x8 = Word(p + 32), x9 = Word(p + 36), x10 = Word(p + 40), x11 = Word(p + 44),
                       x12 = Word(p + 48), x13 = Word(p + 52), x14 = Word(p + 56),
                       x15 = Word(p + 60);
        // Kept for the feed-forward addition at the end of the block.
        const uint32_t aa = a, bb = b, cc = c, dd = d;
        SFX_STEP(SFX_F, a, b, c, d, x0, 0xd76aa478, 7);
        SFX_STEP(SFX_F, d, a, b, c, x1, 0xe8c7b756, 12);
        SFX_STEP(SFX_F, c, d, a, b, x2, 0x242070db, 17);
        SFX_STEP(SFX_F, b, c, d, a, x3, 0xc1bdceee, 22);
        SFX_STEP(SFX_F, a, b, c, d, x4, 0xf57c0faf, 7);
        SFX_STEP(SFX_F, d, a, b, c, x5, 0x4787c62a, 12);
        SFX_STEP(SFX_F, c, d, a, b, x6, 0xa8304613, 17);
        SFX_STEP(SFX_F, b, c, d, a, x7, 0xfd469501, 22);
        SFX_STEP(SFX_F, a, b, c, d, x8, 0x698098d8, 7);
        SFX_STEP(SFX_F, d, a, b, c, x9, 0x8b44f7af, 12);
        SFX_STEP(SFX_F, c, d, a, b, x10, 0xffff5bb1, 17);
        SFX_STEP(SFX_F, b, c, d, a, x11, 0x895cd7be, 22);
        SFX_STEP(SFX_F, a, b, c, d, x12, 0x6b901122, 7);
        SFX_STEP(SFX_F, d, a, b, c, x13, 0xfd987193, 12);
        SFX_STEP(SFX_F, c, d, a, b, x14, 0xa679438e, 17);
        SFX_STEP(SFX_F, b, c, d, a, x15, 0x49b40821, 22);

        // The second round takes the message words in the order (1 + 5i) mod 16: x1, x6, x11, x0,
        // and so on.
        SFX_STEP_G(a, b, c, d, x1, 0xf61e2562, 5);
        SFX_STEP_G(d, a, b, c, x6, 0xc040b340, 9);
        SFX_STEP_G(c, d, a, b, x11, 0x265e5a51, 14);
        SFX_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20);
        SFX_STEP_G(a, b, c, d, x5, 0xd62f105d, 5);
        SFX_STEP_G(d, a, b, c, x10, 0x02441453, 9);
        SFX_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14);
        SFX_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20);
        SFX_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5);
        SFX_STEP_G(d, a, b, c, x14, 0xc33707d6, 9);
        SFX_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14);
        SFX_STEP_G(b, c, d, a, x8, 0x455a14ed, 20);
        SFX_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5);
        SFX_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9);
        SFX_STEP_G(c, d, a, b, x7, 0x676f02d9, 14);
        SFX_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20);

        // The third round takes the words in the order (5 + 3i) mod 16: x5, x8, x11, x14, x1, and
        // so on.
        SFX_STEP(SFX_H, a, b, c, d, x5, 0xfffa3942, 4);
        SFX_STEP(SFX_H, d, a, b, c, x8, 0x8771f681, 11);
        SFX_STEP(SFX_H, c, d, a, b, x11, 0x6d9d6122, 16);
        SFX_STEP(SFX_H, b, c, d, a, x14, 0xfde5380c, 23);
        SFX_STEP(SFX_H, a, b, c, d, x1, 0xa4beea44, 4);
        SFX_STEP(SFX_H, d, a, b, c, x4, 0x4bdecfa9, 11);
        SFX_STEP(SFX_H, c, d, a, b, x7, 0xf6bb4b60, 16);
        SFX_STEP(SFX_H, b, c, d, a, x10, 0xbebfbc70, 23);
        SFX_STEP(SFX_H, a, b, c, d, x13, 0x289b7ec6, 4);
        SFX_STEP(SFX_H, d, a, b, c, x0, 0xeaa127fa, 11);
        SFX_STEP(SFX_H, c, d, a, b, x3, 0xd4ef3085, 16);
        SFX_STEP(SFX_H, b, c, d, a, x6, 0x04881d05, 23);
        SFX_STEP(SFX_H, a, b, c, d, x9, 0xd9d4d039, 4);
        SFX_STEP(SFX_H, d, a, b, c, x12, 0xe6db99e5, 11);
        SFX_STEP(SFX_H, c, d, a, b, x15, 0x1fa27cf8, 16);
        SFX_STEP(SFX_H, b, c, d, a, x2, 0xc4ac5665, 23);

        // The fourth round takes the words in the order 7i mod 16: x0, x7, x14, x5, and so on.
        SFX_STEP(SFX_I, a, b, c, d, x0, 0xf4292244, 6);
        SFX_STEP(SFX_I, d, a, b, c, x7, 0x432aff97, 10);
        SFX_STEP(SFX_I, c, d, a, b, x14, 0xab9423a7, 15);
        SFX_STEP(SFX_I, b, c, d, a, x5, 0xfc93a039, 21);
        SFX_STEP(SFX_I, a, b, c, d, x12, 0x655b59c3, 6);
        SFX_STEP(SFX_I, d, a, b, c, x3, 0x8f0ccc92, 10);
        SFX_STEP(SFX_I, c, d, a, b, x10, 0xffeff47d, 15);
        SFX_STEP(SFX_I, b, c, d, a, x1, 0x85845dd1, 21);
        SFX_STEP(SFX_I, a, b, c, d, x8, 0x6fa87e4f, 6);
        SFX_STEP(SFX_I, d, a, b, c, x15, 0xfe2ce6e0, 10);
        SFX_STEP(SFX_I, c, d, a, b, x6, 0xa3014314, 15);
        SFX_STEP(SFX_I, b, c, d, a, x13, 0x4e0811a1, 21);
        SFX_STEP(SFX_I, a, b, c, d, x4, 0xf7537e82, 6);
        SFX_STEP(SFX_I, d, a, b, c, x11, 0xbd3af235, 10);
        SFX_STEP(SFX_I, c, d, a, b, x2, 0x2ad7d2bb, 15);
        SFX_STEP(SFX_I, b, c, d, a, x9, 0xeb86d391, 21);

        // Feed-forward: the block's result is added to the state it started from, wrapping modulo
        // 2^32.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state_[0] = a;
    state_[1] = b;
    state_[2] = c;
    state_[3] = d;
}

// FeedBlocks adds to the running length and holds any partial block in buffer_ for the next call;
// a length of 0 does nothing.
void Md5::Update(const void* data, size_t length) {
    FeedBlocks(buffer_, data, length, [this](const uint8_t* p, size_t count) { Blocks(p, count); });
}

// Pads with the bit length written little-endian, then writes each state word low byte first. For
// example, a state_[0] of 0x67452301 gives the bytes 01 23 45 67.
void Md5::Final(uint8_t digest[16]) {
    PadBlocks(buffer_, false, [this](const uint8_t* p, size_t count) { Blocks(p, count); });
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
    }
}

#undef SFX_F
#undef SFX_H
#undef SFX_I
#undef SFX_STEP
#undef SFX_STEP_G

}  // namespace sfx
