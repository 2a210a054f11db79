// The test keys published with sfxstub (keys/test), built into sfxpack from the repository's
// own files (cmake/embed_test_keys.py) so that the table cannot drift from them. Private to
// the library.
#pragma once

#include <cstddef>

#include "signature/signature.h"

namespace sfx::pack {

// A published key and its file, as the repository names it ("keys/test/public-1.pem").
struct PublishedDsaKey {
    const char* file;
    DsaPublicKey key;
};
struct PublishedP256Key {
    const char* file;
    P256PublicKey key;
};

extern const PublishedDsaKey kPublishedDsaKeys[];
extern const size_t kPublishedDsaKeyCount;
extern const PublishedP256Key kPublishedP256Keys[];
extern const size_t kPublishedP256KeyCount;

}  // namespace sfx::pack
