// SHA-256's compressor on the x86 SHA extensions (SHA-NI), several times the portable one's
// speed. Only this function is built for those instructions (a target attribute, not a flag
// for the whole file or program), so the program still runs on processors without them: it
// is called only when cpuid says they are there. Other architectures build the null answer.
#include "signature/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace sfx::sha256 {
namespace {

// The 32-bit Windows ABI keeps the stack 4-byte aligned, and this function spills 16-byte
// vectors: it realigns its own frame there.
#if defined(__i386__)
#define SFX_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define SFX_REALIGN_STACK
#endif

// The instructions work on the state as two halves, ABEF and CDGH (each with its first
// word in the top lane), and take the message four words at a time: each group of four
// rounds adds the constants, runs two rounds with the low two words and two with the high
// two, and meanwhile the schedule for four groups ahead is prepared (msg1 then msg2).
__attribute__((target("sha,sse4.1,ssse3"))) SFX_REALIGN_STACK void ShaNiBlocks(uint32_t state[8],
                                                                               const uint8_t* p,
                                                                               size_t count) {
    // Reverses the bytes of each 32-bit word: the message is big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, p += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i message[4];
        // Unrolled, so that the four message registers stay registers, not an array in memory.
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i& current = message[group & 3];
            if (group < 4) {
                current = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * group)), byteSwap);
            }
            __m128i sum = _mm_add_epi32(
                current,
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
            if (group >= 3 && group < 15) {
                // Finishes the words of the next group: W[t-7] and sigma1 of W[t-2].
                __m128i& next = message[(group + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, message[(group + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            sum = _mm_shuffle_epi32(sum, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
            if (group >= 1 && group < 13) {
                // Starts the words three groups ahead: sigma0 of W[t-15] added to W[t-16].
                __m128i& previous = message[(group + 3) & 3];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SFX_REALIGN_STACK

bool ProcessorHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if ((ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 29)) != 0;
}

}  // namespace

Sha256::BlockFunction ShaExtensionBlocks() {
    // Asked afresh: FastestBlocks keeps the answer.
    return ProcessorHasShaExtensions() ? &ShaNiBlocks : nullptr;
}

}  // namespace sfx::sha256

#else

namespace sfx::sha256 {

Sha256::BlockFunction ShaExtensionBlocks() {
    return nullptr;
}

}  // namespace sfx::sha256

#endif
