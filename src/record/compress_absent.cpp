// The packers' compress side for a program that only unpacks: linked into the stub ahead of
// the core library, it stands in for compress.cpp, which then brings neither deflate nor the
// LZMA encoder. Never called: the stub packs nothing.
#include "record/record.h"

namespace sfx {

constexpr int kNotBuiltIn = -6;  // zlib's Z_VERSION_ERROR: this program cannot pack

int DataPackerZlib::Compress(const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    return kNotBuiltIn;
}

int DataPackerLzma::Compress(const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
    return kNotBuiltIn;
}

}  // namespace sfx
