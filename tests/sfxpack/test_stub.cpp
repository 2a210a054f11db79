// The stand-in stub: a minimal PE image (i386, one section) with a key slot.
#include "test_stub.h"

#include <cstring>

namespace sfx::testing_support {
namespace {

void Put(std::vector<uint8_t>& image, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The image with `slot` (its bytes) at the start of its one section.
std::vector<uint8_t> ImageWithSlot(const void* slot, size_t size) {
    const uint32_t header = 0x80, sectionStart = 0x200, sectionSize = 0x800;
    std::vector<uint8_t> image(sectionStart + sectionSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3C, header, 4);
    std::memcpy(&image[header], "PE\0\0", 4);
    Put(image, header + 4, 0x14C, 2);  // i386
    Put(image, header + 6, 1, 2);      // one section
    Put(image, header + 20, 224, 2);   // optional header size
    const uint32_t optional = header + 24;
    Put(image, optional, 0x10B, 2);
    Put(image, optional + 64, 0x2F00D, 4);  // a CheckSum, as the real stubs carry
    Put(image, optional + 68, 2, 2);        // GUI
    Put(image, optional + 92, 16, 4);       // data directories
    const uint32_t section = optional + 224;
    std::memcpy(&image[section], ".rdata", 6);
    Put(image, section + 8, sectionSize, 4);
    Put(image, section + 12, 0x1000, 4);
    Put(image, section + 16, sectionSize, 4);
    Put(image, section + 20, sectionStart, 4);
    std::memcpy(&image[sectionStart], slot, size);
    return image;
}

}  // namespace

std::vector<uint8_t> TestStubImage(const KeySlot& slot) {
    return ImageWithSlot(&slot, sizeof(slot));
}

std::vector<uint8_t> EarlierTestStubImage(const DsaPublicKey (&keys)[kBuiltInKeyCount]) {
    std::vector<uint8_t> slot(kKeySlotMarkerV1, kKeySlotMarkerV1 + kKeySlotMarkerSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(keys);
    slot.insert(slot.end(), bytes, bytes + sizeof(keys));
    return ImageWithSlot(slot.data(), slot.size());
}

}  // namespace sfx::testing_support
