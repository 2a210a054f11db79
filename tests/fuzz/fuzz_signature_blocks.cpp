// Fuzzes the three block finders over a memory-backed file: any bytes, as a signed file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "signature/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFFu) return 0;
    std::vector<uint8_t> copy(data, data + size);
    sfx::CMFile stream;
    if (!copy.empty()) stream.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    uint8_t signature[40];
    uint32_t offset = 0;
    if (sfx::FindRawSignatureBlock(stream, signature, &offset) == sfx::kOk && offset + 48 > size) {
        __builtin_trap();  // a block must lie inside the file
    }
    if (sfx::FindHexSignatureBlock(stream, signature, &offset) == sfx::kOk && offset + 96 > size) {
        __builtin_trap();
    }
    if (sfx::FindDigestBlock(stream, signature, &offset) == sfx::kOk && offset + 48 > size) {
        __builtin_trap();
    }
    return 0;
}
