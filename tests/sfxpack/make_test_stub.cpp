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

#include "signing/signing.h"
#include "test_stub.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: sfx_make_test_stub OUT.exe [KEY_FOLDER | --empty]\n");
        return 2;
    }
    sfx::KeySlot slot = sfx::kBuiltInKeySlot;
    if (argc == 3 && std::strcmp(argv[2], "--empty") == 0) {
        std::memset(&slot.keys, 0, sizeof(slot.keys));
    } else if (argc == 3) {
        for (int i = 0; i < sfx::kBuiltInKeyCount; ++i) {
            const std::string path = std::string(argv[2]) + "/public-" + std::to_string(i) + ".pem";
            std::ifstream in(path, std::ios::binary);
            const std::string pem((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
            std::string error;
            if (!sfx::PublicKeyFromPem(pem, slot.keys.dsa[i], &error)) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                return 1;
            }
        }
    }
    const std::vector<uint8_t> image = sfx::testing_support::TestStubImage(slot);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
