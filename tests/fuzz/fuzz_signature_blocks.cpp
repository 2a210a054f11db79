// Fuzzes the four block finders and the locate over a memory-backed file: any bytes, as a
// signed file; and the check of a located P-256 block against the built-in keys (the test
// keys), which a seed signed by one of them reaches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signature/signature.h"

namespace {

// The size of the block of each kind, where the located one starts.
uint32_t BlockSize(sfx::SignatureKind kind) {
    switch (kind) {
        case sfx::SIG_KIND_RAW:
            return sfx::kRawBlockSize;
        case sfx::SIG_KIND_P256:
            return sfx::kP256BlockSize;
        case sfx::SIG_KIND_HEX:
            return sfx::kHexBlockSize;
        case sfx::SIG_KIND_MD5:
            return sfx::kDigestBlockSize;
    }
    return 0;
}

// Whether one of the built-in P-256 keys has this ID.
bool IsBuiltInKeyId(const uint8_t* id) {
    for (const sfx::P256PublicKey& key : sfx::kBuiltInTrustedKeys.p256) {
        uint8_t own[sfx::kKeyIdSize];
        sfx::P256KeyId(key, own);
        if (std::memcmp(own, id, sfx::kKeyIdSize) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    std::vector<uint8_t> copy(data, data + size);
    sfx::CMFile stream;
    if (!copy.empty()) stream.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    uint8_t signature[sfx::kP256SignatureSize];
    uint8_t keyId[sfx::kKeyIdSize];
    uint32_t offset = 0;
    if (sfx::FindRawSignatureBlock(stream, signature, &offset) == sfx::kOk && offset + 48 > size) {
        __builtin_trap();  // a block must lie inside the file
    }
    if (sfx::FindP256SignatureBlock(stream, signature, keyId, &offset) == sfx::kOk) {
        // Inside the file, version 1, zero reserved bytes, and what it gave is what is there.
        if (uint64_t{offset} + sfx::kP256BlockSize > size) __builtin_trap();
        const uint8_t* block = data + offset;
        if (block[sfx::kP256BlockVersionOffset] != sfx::kP256BlockVersion) __builtin_trap();
        for (uint32_t i = sfx::kP256BlockVersionOffset + 1; i < sfx::kP256BlockSize - 8; ++i) {
            if (block[i] != 0) __builtin_trap();
        }
        if (std::memcmp(block, signature, sfx::kP256SignatureSize) != 0 ||
            std::memcmp(block + sfx::kP256BlockKeyIdOffset, keyId, sfx::kKeyIdSize) != 0) {
            __builtin_trap();
        }
    }
    if (sfx::FindHexSignatureBlock(stream, signature, &offset) == sfx::kOk && offset + 96 > size) {
        __builtin_trap();
    }
    if (sfx::FindDigestBlock(stream, signature, &offset) == sfx::kOk && offset + 48 > size) {
        __builtin_trap();
    }

    sfx::LocatedBlock located;
    if (sfx::LocateSignature(stream, located) != sfx::kOk) return 0;
    if (uint64_t{located.offset} + BlockSize(located.kind) > size) __builtin_trap();
    if (located.kind != sfx::SIG_KIND_P256) return 0;
    int matched = -1;
    const sfx::Result checked =
        sfx::VerifyFileSignature(stream, located, sfx::kBuiltInTrustedKeys, &matched);
    // A pass names the key that made it, found by the block's ID; a refusal names none.
    if (checked == sfx::kOk && (matched < 0 || !IsBuiltInKeyId(located.keyId))) __builtin_trap();
    if (checked != sfx::kOk && matched != -1) __builtin_trap();
    return 0;
}
