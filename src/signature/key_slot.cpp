// Reading the key slot out of a stub's file: how sfxpack learns which keys a stub trusts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "signature/signature.h"

namespace sfx {
namespace {

uint32_t LittleEndian(const uint8_t* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Where the PE image ends in the file: past its headers and its last section's raw data.
// 0 when the file is no PE image. The archive of a package starts behind it.
uint64_t PeImageEnd(CGenFile& stream) {
    uint8_t bytes[64];
    if (!ReadAt(stream, 0, bytes, 64)) return 0;
    if (!((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'Z' && bytes[1] == 'M'))) return 0;
    const uint64_t header = LittleEndian(bytes + 0x3C, 4);
    if (!ReadAt(stream, header, bytes, 24) || std::memcmp(bytes, "PE\0\0", 4) != 0) return 0;
    const uint32_t sections = LittleEndian(bytes + 6, 2);
    const uint64_t table = header + 24 + LittleEndian(bytes + 20, 2);
    uint64_t end = table + uint64_t{sections} * 40;
    for (uint32_t i = 0; i < sections; ++i) {
        if (!ReadAt(stream, table + uint64_t{i} * 40, bytes, 40)) return 0;
        const uint64_t rawSize = LittleEndian(bytes + 16, 4);
        const uint64_t rawStart = LittleEndian(bytes + 20, 4);
        if (rawSize != 0) end = std::max(end, rawStart + rawSize);
    }
    return std::min<uint64_t>(end, stream.GetSize());
}

// Where the one key slot's marker starts within the PE image.
Result FindKeySlot(CGenFile& stream, uint64_t* slotOffset) {
    const uint64_t end = PeImageEnd(stream);
    if (end < sizeof(KeySlot)) return kErrorFileInvalid;
    std::vector<uint8_t> image(static_cast<size_t>(end));
    if (!ReadAt(stream, 0, image.data(), static_cast<uint32_t>(end))) return kErrorFileInvalid;

    const uint8_t* found = nullptr;
    const auto marker = reinterpret_cast<const uint8_t*>(kKeySlotMarker);
    for (auto at = image.begin();; ++at) {
        at = std::search(at, image.end(), marker, marker + kKeySlotMarkerSize);
        if (at == image.end()) break;
        if (found) return kErrorFileInvalid;  // two slots: no telling which one the stub uses
        found = &*at;
    }
    if (!found || static_cast<size_t>(image.data() + image.size() - found) < sizeof(KeySlot)) {
        return kErrorFileInvalid;
    }
    *slotOffset = static_cast<uint64_t>(found - image.data());
    return kOk;
}

}  // namespace

Result ReadKeySlot(CGenFile& stream, DsaPublicKey (&keys)[kBuiltInKeyCount], uint64_t* slotOffset) {
    uint64_t offset = 0;
    const Result found = FindKeySlot(stream, &offset);
    if (found != kOk) return found;
    if (!ReadAt(stream, offset + kKeySlotMarkerSize, keys, sizeof(keys))) return kErrorFileInvalid;
    if (slotOffset) *slotOffset = offset;
    return kOk;
}

bool IsEmptyKeySlot(const DsaPublicKey (&keys)[kBuiltInKeyCount]) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(keys);
    return std::all_of(bytes, bytes + sizeof(keys), [](uint8_t b) { return b == 0; });
}

}  // namespace sfx
