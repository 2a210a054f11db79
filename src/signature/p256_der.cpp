// The DER form of an ECDSA signature (SEQUENCE { INTEGER r, INTEGER s }) read into r || s.
// Only one encoding of a signature is accepted, so that no signature has a second valid
// form made from it by re-encoding.
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kIntegerTag = 0x02;

// Reads the tag and short-form length at `position`; the content must fit in what is left.
// A long form is never minimal here: no P-256 signature's parts are 128 bytes long.
bool ReadHeader(const uint8_t* der, size_t length, size_t& position, uint8_t tag,
                size_t& contentLength) {
    if (length - position < 2 || der[position] != tag) return false;
    contentLength = der[position + 1];
    if ((contentLength & 0x80) != 0) return false;
    position += 2;
    return contentLength <= length - position;
}

// One non-negative INTEGER in its minimal form, of at most 32 value bytes, into `out`.
bool ReadInteger(const uint8_t* der, size_t length, size_t& position, uint8_t out[32]) {
    size_t count = 0;
    if (!ReadHeader(der, length, position, kIntegerTag, count) || count == 0) return false;
    const uint8_t* value = der + position;
    position += count;
    if ((value[0] & 0x80) != 0) return false;  // negative
    if (value[0] == 0 && count > 1) {
        // A leading zero byte is there only to keep a high first bit from reading as a sign.
        if ((value[1] & 0x80) == 0) return false;
        ++value;
        --count;
    }
    if (count > 32) return false;
    std::memset(out, 0, 32);
    std::memcpy(out + (32 - count), value, count);
    return true;
}

}  // namespace

bool DecodeDerP256Signature(const uint8_t* der, size_t length,
                            uint8_t signature[kP256SignatureSize]) {
    if (der == nullptr) return false;
    size_t position = 0;
    size_t sequenceLength = 0;
    if (!ReadHeader(der, length, position, kSequenceTag, sequenceLength)) return false;
    if (sequenceLength != length - position) return false;  // nothing after the sequence
    uint8_t parts[kP256SignatureSize];
    if (!ReadInteger(der, length, position, parts) ||
        !ReadInteger(der, length, position, parts + 32) || position != length) {
        return false;
    }
    std::memcpy(signature, parts, sizeof(parts));
    return true;
}

}  // namespace sfx
