// Reading the key slot out of a stub's file: how sfxpack learns which keys a stub trusts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "signature/pe_image.h"
#include "signature/signature.h"

namespace sfx {
namespace {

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
