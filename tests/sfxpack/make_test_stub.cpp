// Writes a stand-in stub for sfxpack's tests on a system without the Windows build: a minimal
// PE image whose one section holds a key slot, with the keys of this build or of a folder
// (public-N.pem and p256-public-N.pem, a missing one an empty place), or empty (as installed
// stubs carry it); or a stub of an earlier release, whose slot holds the DSA keys alone.
// usage: sfx_make_test_stub OUT.exe [KEY_FOLDER | --empty | --earlier]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signing/signing.h"
#include "test_stub.h"

namespace {

// A key file of the folder, or empty text when there is none.
std::string ReadKeyFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The folder's keys in their places. False, having said why, when a file is no key.
bool ReadFolder(const std::string& folder, sfx::TrustedKeys& keys) {
    for (int i = 0; i < sfx::kBuiltInKeyCount; ++i) {
        const std::string path = folder + "/public-" + std::to_string(i) + ".pem";
        const std::string pem = ReadKeyFile(path);
        keys.dsa[i] = sfx::DsaPublicKey{};
        std::string error;
        if (!pem.empty() && !sfx::PublicKeyFromPem(pem, keys.dsa[i], &error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return false;
        }
    }
    for (int i = 0; i < sfx::kModernKeyCount; ++i) {
        const std::string path = folder + "/p256-public-" + std::to_string(i) + ".pem";
        const std::string pem = ReadKeyFile(path);
        keys.p256[i] = sfx::P256PublicKey{};
        std::string error;
        if (!pem.empty() && !sfx::P256PublicKeyFromPem(pem, keys.p256[i], &error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr,
                     "usage: sfx_make_test_stub OUT.exe [KEY_FOLDER | --empty | --earlier]\n");
        return 2;
    }
    sfx::KeySlot slot = sfx::kBuiltInKeySlot;
    std::vector<uint8_t> image;
    if (argc == 3 && std::strcmp(argv[2], "--earlier") == 0) {
        image = sfx::testing_support::EarlierTestStubImage(slot.keys.dsa);
    } else {
        if (argc == 3 && std::strcmp(argv[2], "--empty") == 0) {
            slot.keys = sfx::TrustedKeys{};
        } else if (argc == 3 && !ReadFolder(argv[2], slot.keys)) {
            return 1;
        }
        image = sfx::testing_support::TestStubImage(slot);
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}
