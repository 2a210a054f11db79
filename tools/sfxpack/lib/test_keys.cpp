// Which places of a key slot hold a published test key, and which keys a request's copy of
// the stub will trust.
#include <cstring>

#include "test_keys.h"
#include "writing.h"

namespace sfx::pack {

std::vector<TestKeyPlace> PublishedTestKeyPlaces(const TrustedKeys& keys) {
    std::vector<TestKeyPlace> places;
    // Compared as keys, whatever file they came from: a test key renamed is still one.
    for (int i = 0; i < kBuiltInKeyCount; ++i) {
        for (size_t k = 0; k < kPublishedDsaKeyCount; ++k) {
            if (std::memcmp(&keys.dsa[i], &kPublishedDsaKeys[k].key, sizeof(DsaPublicKey)) == 0) {
                places.push_back({false, i, kPublishedDsaKeys[k].file});
            }
        }
    }
    for (int i = 0; i < kModernKeyCount; ++i) {
        for (size_t k = 0; k < kPublishedP256KeyCount; ++k) {
            if (std::memcmp(&keys.p256[i], &kPublishedP256Keys[k].key, sizeof(P256PublicKey)) ==
                0) {
                places.push_back({true, i, kPublishedP256Keys[k].file});
            }
        }
    }
    return places;
}

std::string TestKeyPlacesText(const std::vector<TestKeyPlace>& places) {
    std::string text;
    for (size_t i = 0; i < places.size(); ++i) {
        const TestKeyPlace& place = places[i];
        text += i == 0 ? "" : i + 1 == places.size() ? " and " : ", ";
        text += (place.p256 ? "P-256 place " : "DSA key ") + std::to_string(place.index) + " (" +
                place.file + ")";
    }
    return text;
}

TrustedKeys StubCopyKeys(const PackageRequest& request) {
    TrustedKeys own;
    ReadStubKeys(request.stub, own);
    return CopyKeys(own, request);
}

}  // namespace sfx::pack
