// SHA-256's compression functions (private to this module, and seen by the tests that hold
// each one to the other): the portable one and the one on the x86 SHA extensions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signature/signature.h"

namespace sfx::sha256 {

// The round constants K (FIPS 180-4, 4.2.2), shared by both compressors.
extern const uint32_t kRoundConstants[64];

// Compresses `count` whole 64-byte blocks into `state`, in plain C++.
void PortableBlocks(uint32_t state[8], const uint8_t* blocks, size_t count);

// The compressor on the x86 SHA extensions, or null where this build or this processor has
// none (cpuid leaf 7 EBX bit 29 for SHA, leaf 1 for the SSSE3 and SSE4.1 it also uses).
Sha256::BlockFunction ShaExtensionBlocks();

// The fastest compressor this processor has, chosen once.
Sha256::BlockFunction FastestBlocks();

}  // namespace sfx::sha256
