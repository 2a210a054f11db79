// The packers' Compress for a program that only unpacks (the stub): it packs nothing, and so
// brings neither deflate nor the LZMA encoder. The build links it instead of sfx_pack.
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
