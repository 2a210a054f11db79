// What the tests of the package library share: the test keys, whole files, noise, and a
// scratch folder with stand-in stubs and inputs of every storing method.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "package.h"
#include "support/test_files.h"
#include "test_stub.h"

namespace sfx::pack::library_testing {

using testing_support::EarlierTestStubImage;
using testing_support::ScratchFolder;
using testing_support::TestKey;
using testing_support::TestStubImage;

inline constexpr uint32_t kTime = 1234567890;

// Test key `index` of keys/test (test-p256-private-N.pem), read once.
inline const P256SigningKey& P256TestKey(int index) {
    static std::unique_ptr<P256SigningKey> keys[kModernKeyCount];
    if (!keys[index]) {
        const fs::path path =
            fs::path(SFX_TEST_KEY_DIR) / ("test-p256-private-" + std::to_string(index) + ".pem");
        std::ifstream in(path, std::ios::binary);
        std::string error;
        keys[index] = P256SigningKey::FromPem(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            &error);
        if (!keys[index]) throw std::runtime_error(path.string() + ": " + error);
    }
    return *keys[index];
}

// A P-256 key no stub of these tests holds.
inline const P256SigningKey& StrangerKey() {
    static const std::unique_ptr<P256SigningKey> key = P256SigningKey::Generate();
    return *key;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes no packer shrinks: the top bytes of a linear congruential sequence from `seed`. With
// `mask`, only its bits are kept: 0x7F gives noise that zlib and LZMA shrink by about an eighth.
inline std::string Noise(size_t size, uint32_t seed, uint8_t mask = 0xFF) {
    std::string noise(size, '\0');
    uint32_t state = seed;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>((state >> 24) & mask);
    }
    return noise;
}

// Noise that LZMA shrinks by about a third and deflate not at all: each byte's top 3 bits
// follow from those of the byte before (the context LZMA's literal coder reads), its low 5 are
// noise, so deflate's codes see every byte value as often and find no matches worth taking.
inline std::string NoiseOnlyLzmaShrinks(size_t size, uint32_t seed) {
    std::string noise = Noise(size, seed, 0x1F);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(noise[i] | (i % 8) << 5);
    return noise;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder with a stand-in stub that holds the keys of this build (the test keys),
// one that holds none, and inputs of every storing method.
class PackageLibraryTest : public ::testing::Test {
  protected:
    PackageLibraryTest() : root_(folder_.Path(L"")) {
        const std::vector<uint8_t> stub = TestStubImage(kBuiltInKeySlot);
        WriteFile(Path("stub.exe"), std::string(stub.begin(), stub.end()));
        KeySlot empty = kBuiltInKeySlot;
        empty.keys = TrustedKeys{};
        const std::vector<uint8_t> emptyStub = TestStubImage(empty);
        WriteFile(Path("empty-stub.exe"), std::string(emptyStub.begin(), emptyStub.end()));
        const std::vector<uint8_t> earlier = EarlierTestStubImage(kBuiltInKeySlot.keys.dsa);
        WriteFile(Path("earlier-stub.exe"), std::string(earlier.begin(), earlier.end()));
        WriteFile(Path("setup.exe"), "the main setup program");
        WriteFile(Path("notes.txt"), "notes, packed with zlib");
        std::string repeated;
        for (int i = 0; i < 2000; ++i) repeated += "a line packed with LZMA " + std::to_string(i);
        WriteFile(Path("data.bin"), repeated);
        WriteFile(Path("signed.txt"), "kept as it is");
        WriteFile(Path("nul.txt"), "a name Windows keeps for a device");
    }

    fs::path Path(const std::string& name) const { return root_ / name; }

    // The main program listed as setup.record, and one file of each method, signed by `key`.
    PackageRequest Request(int key) const {
        PackageRequest request;
        request.stub = Path("stub.exe");
        request.mainProgram = {Path("setup.exe"), Method::kZlib};
        request.mainEntryName = "setup.record";
        request.files = {{Path("notes.txt"), Method::kZlib},
                         {Path("data.bin"), Method::kLzma},
                         {Path("signed.txt"), Method::kStored}};
        request.storedName = "Example Setup";
        request.storedCommandLine = "/quiet %CMDLINE%";
        request.key = &TestKey(key);
        request.fixedTime = true;
        request.time = kTime;
        return request;
    }

    // The same, signed by P-256 test key `key`.
    PackageRequest P256Request(int key) const {
        PackageRequest request = Request(1);
        request.key = nullptr;
        request.p256Signer = &P256TestKey(key);
        return request;
    }

    // The content digest (list --content-digest) of the package `name` in the folder.
    std::string ContentDigestOf(const char* name) const {
        SfxArchive archive;
        EXPECT_EQ(ReadPackageDirectory(Path(name), archive), kOk) << name;
        return ContentDigest(Path(name), archive);
    }

    // What the folder holds, by name.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    ScratchFolder folder_;
    fs::path root_;
};

}  // namespace sfx::pack::library_testing
