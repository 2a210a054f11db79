// SHA-256 (FIPS 180-4): the streaming front, the portable compressor and the choice of the
// compressor at run time. The message words are big-endian, so they are assembled byte by
// byte whatever the target's order.
#include <atomic>

#include "signature/hash_buffer.h"
#include "signature/sha256_blocks.h"
#include "signature/signature.h"

namespace sfx {
namespace sha256 {

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

inline uint32_t RotateRight(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t BigEndianWord(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void PortableBlocks(uint32_t state[8], const uint8_t* p, size_t count) {
    for (; count > 0; --count, p += 64) {
        // The schedule is kept as a ring of 16 words: word t needs only t-2, t-7, t-15, t-16.
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = BigEndianWord(p + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            if (t >= 16) {
                const uint32_t w15 = w[(t - 15) & 15];
                const uint32_t w2 = w[(t - 2) & 15];
                const uint32_t sigma0 = RotateRight(w15, 7) ^ RotateRight(w15, 18) ^ (w15 >> 3);
                const uint32_t sigma1 = RotateRight(w2, 17) ^ RotateRight(w2, 19) ^ (w2 >> 10);
                w[t & 15] += sigma0 + w[(t - 7) & 15] + sigma1;
            }
            const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
            const uint32_t choose = g ^ (e & (f ^ g));
            const uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t & 15];
            const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
            const uint32_t majority = (a & b) | (c & (a | b));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + sum0 + majority;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

Sha256::BlockFunction FastestBlocks() {
    // Constant-initialised, so no guard: a guarded static would bring the C++ runtime's
    // thread library (and its 30 KB) into the stub. Threads that ask at once find the same
    // answer and store it alike.
    static std::atomic<Sha256::BlockFunction> fastest{nullptr};
    Sha256::BlockFunction found = fastest.load(std::memory_order_relaxed);
    if (found == nullptr) {
        const Sha256::BlockFunction extensions = ShaExtensionBlocks();
        found = extensions != nullptr ? extensions : &PortableBlocks;
        fastest.store(found, std::memory_order_relaxed);
    }
    return found;
}

}  // namespace sha256

Sha256::Sha256() : Sha256(sha256::FastestBlocks()) {}

Sha256::Sha256(BlockFunction blocks)
    : blocks_(blocks), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Update(const void* data, size_t length) {
    FeedBlocks(buffer_, data, length,
               [this](const uint8_t* p, size_t count) { blocks_(state_, p, count); });
}

void Sha256::Final(uint8_t digest[32]) {
    PadBlocks(buffer_, true, [this](const uint8_t* p, size_t count) { blocks_(state_, p, count); });
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) {
            digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
        }
    }
}

void Sha256OfBuffer(const uint8_t* bytes, size_t count, uint8_t digest[32]) {
    Sha256 sha256;
    sha256.Update(bytes, count);
    sha256.Final(digest);
}

}  // namespace sfx
