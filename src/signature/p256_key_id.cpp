// A P-256 key's SubjectPublicKeyInfo and the ID a P-256 block names its key by.
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING (0 unused bits) }
// up to the point's first byte; the point, 0x04 then X and Y, fills the rest.
constexpr uint8_t kSubjectPublicKeyInfoPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
static_assert(sizeof(kSubjectPublicKeyInfoPrefix) + 1 + sizeof(P256PublicKey) ==
                  kP256SubjectPublicKeyInfoSize,
              "prefix, 0x04, X and Y");

}  // namespace

void P256SubjectPublicKeyInfo(const P256PublicKey& key,
                              uint8_t der[kP256SubjectPublicKeyInfoSize]) {
    uint8_t* out = der;
    std::memcpy(out, kSubjectPublicKeyInfoPrefix, sizeof(kSubjectPublicKeyInfoPrefix));
    out += sizeof(kSubjectPublicKeyInfoPrefix);
    *out++ = 0x04;
    std::memcpy(out, key.x, sizeof(key.x));
    std::memcpy(out + sizeof(key.x), key.y, sizeof(key.y));
}

void P256KeyId(const P256PublicKey& key, uint8_t id[kKeyIdSize]) {
    uint8_t der[kP256SubjectPublicKeyInfoSize];
    P256SubjectPublicKeyInfo(key, der);
    uint8_t digest[32];
    Sha256OfBuffer(der, sizeof(der), digest);
    std::memcpy(id, digest, kKeyIdSize);
}

}  // namespace sfx
