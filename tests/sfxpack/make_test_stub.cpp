// Writes a stand-in stub for sfxpack's tests on a system without the Windows build: a minimal
// PE image whose one section holds a key slot, with the keys of this build or of a folder, or
// empty (as installed stubs carry it).
// usage: sfx_make_test_stub OUT.exe [KEY_FOLDER | --empty]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signature/signature.h"
#include "signing/signing.h"

namespace {

void Put(std::vector<uint8_t>& image, size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: sfx_make_test_stub OUT.exe [KEY_FOLDER | --empty]\n");
        return 2;
    }
    sfx::KeySlot slot = sfx::kBuiltInKeySlot;
    if (argc == 3 && std::strcmp(argv[2], "--empty") == 0) {
        std::memset(slot.keys, 0, sizeof(slot.keys));
    } else if (argc == 3) {
        for (int i = 0; i < sfx::kBuiltInKeyCount; ++i) {
            const std::string path = std::string(argv[2]) + "/public-" + std::to_string(i) + ".pem";
            std::ifstream in(path, std::ios::binary);
            const std::string pem((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
            std::string error;
            if (!sfx::PublicKeyFromPem(pem, slot.keys[i], &error)) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                return 1;
            }
        }
    }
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
    std::memcpy(&image[sectionStart], &slot, sizeof(slot));
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
