// Reading the key slot out of a stub's file: how sfxpack learns which keys a stub trusts.
// The stub itself never reads it (its keys are its own data): nothing here is linked into it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "signature/pe_image.h"
#include "signature/signature.h"

namespace sfx {
namespace {

// The bytes behind the marker of an earlier stub's slot: the four DSA keys alone.
constexpr size_t kDsaKeysSize = sizeof(DsaPublicKey) * kBuiltInKeyCount;
static_assert(offsetof(TrustedKeys, dsa) == 0, "the DSA keys lead both kinds of slot");

bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; });
}

// Where the one key slot's marker starts within the PE image, and its kind.
Result FindKeySlot(CGenFile& stream, KeySlotPlace& place) {
    const uint64_t end = PeImageEnd(stream);
    if (end < kKeySlotMarkerSize + kDsaKeysSize) return kErrorFileInvalid;
    std::vector<uint8_t> image(static_cast<size_t>(end));
    if (!ReadAt(stream, 0, image.data(), static_cast<uint32_t>(end))) return kErrorFileInvalid;

    const uint8_t* found = nullptr;
    bool modern = false;
    for (const char* marker : {kKeySlotMarker, kKeySlotMarkerV1}) {
        const auto* first = reinterpret_cast<const uint8_t*>(marker);
        for (auto at = image.begin();; ++at) {
            at = std::search(at, image.end(), first, first + kKeySlotMarkerSize);
            if (at == image.end()) break;
            // Two slots, of one kind or of both: no telling which one the stub uses.
            if (found) return kErrorFileInvalid;
            found = &*at;
            modern = marker == kKeySlotMarker;
        }
    }
    const size_t slotSize = modern ? sizeof(KeySlot) : kKeySlotMarkerSize + kDsaKeysSize;
    if (!found || static_cast<size_t>(image.data() + image.size() - found) < slotSize) {
        return kErrorFileInvalid;
    }
    place.offset = static_cast<uint64_t>(found - image.data());
    place.modern = modern;
    return kOk;
}

}  // namespace

Result ReadKeySlot(CGenFile& stream, TrustedKeys& keys, KeySlotPlace* place) {
    KeySlotPlace found;
    const Result located = FindKeySlot(stream, found);
    if (located != kOk) return located;
    TrustedKeys read{};
    const uint64_t behind = found.offset + kKeySlotMarkerSize;
    if (!ReadAt(stream, behind, &read, found.modern ? sizeof(read) : kDsaKeysSize)) {
        return kErrorFileInvalid;
    }
    keys = read;
    if (place) *place = found;
    return kOk;
}

bool IsEmptyKeySlot(const TrustedKeys& keys) {
    return AllZero(keys.dsa, sizeof(keys.dsa)) && AllZero(keys.p256, sizeof(keys.p256));
}

}  // namespace sfx
