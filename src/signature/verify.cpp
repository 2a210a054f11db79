// The check of a file's closing block against the built-in public keys (or others).
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

const DsaPublicKey& KeyByIndex(const DsaPublicKey (&keys)[kBuiltInKeyCount], int index) {
    return index >= 1 && index <= 3 ? keys[index] : keys[0];
}

// Tries the keys in `order`; `matched` (when given) takes the index of the one that accepts.
template <size_t count>
Result VerifyWithKeys(const uint8_t* digest, const uint8_t* signature,
                      const DsaPublicKey (&keys)[kBuiltInKeyCount], const int (&order)[count],
                      int* matched) {
    for (const int index : order) {
        if (VerifyDsaSignature(digest, kDigestSize, signature, KeyByIndex(keys, index)) == kOk) {
            if (matched) *matched = index;
            return kOk;
        }
    }
    return kBadSignature;
}

bool IsEmptyPlace(const P256PublicKey& key) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
    for (size_t i = 0; i < sizeof(key); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// A P-256 block: checked against the key whose ID it names, never against the others, so
// one check is made whatever the number of keys trusted.
Result VerifyP256Block(CGenFile& file, const LocatedBlock& block, const TrustedKeys& keys,
                       int* matched) {
    uint8_t digest[32];
    const Result hashed = Sha256OfSignedRange(file, block.offset, digest);
    if (hashed != kOk) return hashed;
    for (int index = 0; index < kModernKeyCount; ++index) {
        const P256PublicKey& key = keys.p256[index];
        if (IsEmptyPlace(key)) continue;
        uint8_t id[kKeyIdSize];
        P256KeyId(key, id);
        if (std::memcmp(id, block.keyId, kKeyIdSize) != 0) continue;
        if (VerifyP256Signature(digest, block.value, key) != kOk) return kBadSignature;
        if (matched) *matched = index;
        return kOk;
    }
    return kBadSignature;  // no key of this name is trusted
}

// A raw block: over the digest without the PE signing fields first. Signing for Windows
// rewrites those two header fields inside the range, so the digest leaves them out. A
// package signed over the plain bytes is read a second time, and only when those bytes are
// not zero: otherwise both digests are the same.
Result VerifyRawBlock(CGenFile& file, const LocatedBlock& block, const TrustedKeys& keys,
                      int* matched) {
    uint8_t digest[kDigestSize];
    bool plainDiffers = false;
    Result hashed = Md5OfSignedRange(file, block.offset, digest, &plainDiffers);
    if (hashed != kOk) return hashed;
    if (VerifyWithKeys(digest, block.value, keys.dsa, kRawBlockKeyOrder, matched) == kOk) {
        return kOk;
    }
    if (!plainDiffers) return kBadSignature;
    hashed = Md5OfFilePrefix(file, digest, static_cast<int32_t>(block.offset));
    if (hashed != kOk) return hashed;
    return VerifyWithKeys(digest, block.value, keys.dsa, kRawBlockKeyOrder, matched);
}

}  // namespace

bool IsModernOnly(const TrustedKeys& keys) {
    return (keys.policy[0] & kPolicyModernOnly) != 0;
}

Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          int keyIndex) {
    return VerifyDsaSignature(digest, digestLength, signature, KeyByIndex(kBuiltInKeys, keyIndex));
}

Result VerifyFileSignature(CGenFile& file, const LocatedBlock& block, const TrustedKeys& keys,
                           int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    // Keys that are modern only take nothing a DSA key or a bare digest vouches for.
    if (IsModernOnly(keys) && block.kind != SIG_KIND_P256) return kBadSignature;

    switch (block.kind) {
        case SIG_KIND_P256:
            return VerifyP256Block(file, block, keys, matchedKey);
        case SIG_KIND_RAW:
            return VerifyRawBlock(file, block, keys, matchedKey);
        default:
            break;
    }
    uint8_t digest[kDigestSize];
    const Result hashed = Md5OfTextFilePrefix(file, block.offset, digest);
    if (hashed != kOk) return hashed;
    if (block.kind == SIG_KIND_HEX) {
        return VerifyWithKeys(digest, block.value, keys.dsa, kHexBlockKeyOrder, matchedKey);
    }
    return std::memcmp(digest, block.value, kDigestSize) == 0 ? kOk : kBadSignature;
}

}  // namespace sfx
