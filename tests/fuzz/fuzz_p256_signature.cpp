// Fuzzes the P-256 check and the DER signature reader: any bytes as a public key (X || Y,
// 64 bytes), a digest (32 bytes) and a signature, DER or r || s, in that order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signature/signature.h"

namespace {

// The minimal DER INTEGER of a 32-byte unsigned big-endian value.
void AppendInteger(std::vector<uint8_t>& out, const uint8_t* value) {
    size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    const bool pad = (value[skip] & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(32 - skip + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), value + skip, value + 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 96) return 0;
    sfx::P256PublicKey key;
    if (!sfx::P256PublicKeyFromBytes(data, 64, key)) __builtin_trap();
    const uint8_t* digest = data + 64;
    const uint8_t* signature = data + 96;
    const size_t length = size - 96;

    if (length == sfx::kP256SignatureSize) sfx::VerifyP256Signature(digest, signature, key);

    uint8_t rs[sfx::kP256SignatureSize];
    if (sfx::DecodeDerP256Signature(signature, length, rs)) {
        // Strict DER has one encoding a value: the reader took exactly what encoding r and s
        // again gives.
        std::vector<uint8_t> body;
        AppendInteger(body, rs);
        AppendInteger(body, rs + 32);
        std::vector<uint8_t> again = {0x30, static_cast<uint8_t>(body.size())};
        again.insert(again.end(), body.begin(), body.end());
        if (again.size() != length || std::memcmp(again.data(), signature, length) != 0) {
            __builtin_trap();
        }
        sfx::VerifyP256Signature(digest, rs, key);
    }
    return 0;
}
