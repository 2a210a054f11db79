// Fuzzes UnpackRecord over a memory stream: any bytes, as a record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A record may ask for up to 4 GiB of output; that only exercises the allocator (the
    // stub gets 8 back), so such inputs are passed over here.
    if (size >= sfx::kRecordHeaderSize) {
        uint32_t unpacked = 0;
        std::memcpy(&unpacked, data + 16, 4);
        if (unpacked > 16u * 1024 * 1024) return 0;
    }
    std::vector<uint8_t> copy(data, data + size);
    sfx::CMFile stream;
    if (!copy.empty()) stream.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    if (sfx::UnpackRecord(stream, bytes, length) == sfx::kOk && length > 0) {
        // Touch every produced byte so a wrong length shows up.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return 0;
}
