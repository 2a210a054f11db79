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

}  // namespace

Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          int keyIndex) {
    return VerifyDsaSignature(digest, digestLength, signature, KeyByIndex(kBuiltInKeys, keyIndex));
}

Result VerifyFileSignature(SignatureMode mode, const std::wstring& path,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (mode == SIG_MODE_OFF) return kOk;
    CUFile file;
    if (!file.OpenForRead(path)) return file.m_lastError;
    return VerifyFileSignature(mode, file, keys, matchedKey);
}

Result VerifyFileSignature(SignatureMode mode, CGenFile& file,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (mode == SIG_MODE_OFF) return kOk;
    uint8_t signature[kSignatureSize];
    uint32_t offset = 0;
    SignatureKind kind;
    const Result located = LocateSignature(file, signature, &offset, &kind);
    if (located != kOk) return located;

    const bool accepted = mode == SIG_MODE_DSA   ? kind != SIG_KIND_MD5
                          : mode == SIG_MODE_MD5 ? kind == SIG_KIND_MD5
                                                 : true;
    if (!accepted) return kBadSignature;

    uint8_t digest[kDigestSize];
    if (kind == SIG_KIND_RAW) {
        // Signing for Windows rewrites two header fields inside the range, so the digest
        // leaves them out. A package signed over the plain bytes is read a second time, and
        // only when those bytes are not zero: otherwise both digests are the same.
        bool plainDiffers = false;
        Result hashed = Md5OfSignedRange(file, offset, digest, &plainDiffers);
        if (hashed != kOk) return hashed;
        if (VerifyWithKeys(digest, signature, keys, kRawBlockKeyOrder, matchedKey) == kOk)
            return kOk;
        if (!plainDiffers) return kBadSignature;
        hashed = Md5OfFilePrefix(file, digest, static_cast<int32_t>(offset));
        if (hashed != kOk) return hashed;
        return VerifyWithKeys(digest, signature, keys, kRawBlockKeyOrder, matchedKey);
    }
    const Result hashed = Md5OfTextFilePrefix(file, offset, digest);
    if (hashed != kOk) return hashed;
    if (kind == SIG_KIND_HEX) {
        return VerifyWithKeys(digest, signature, keys, kHexBlockKeyOrder, matchedKey);
    }
    return std::memcmp(digest, signature, kDigestSize) == 0 ? kOk : kBadSignature;
}

Result VerifyFileSignature(SignatureMode mode, const std::wstring& path) {
    return VerifyFileSignature(mode, path, kBuiltInKeys);
}

}  // namespace sfx
