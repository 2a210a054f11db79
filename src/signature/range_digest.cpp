// A closing block's digest fed as the range is written (RangeDigest): the same digests the
// read-back forms in digests.cpp give over the file, through the same field and text walkers.
#include <cstring>

#include "signature/signature.h"
#include "signature/signed_range.h"

namespace sfx {

void RangeDigest::BlankFields(const PeSigningFields& fields) {
    fields_ = fields;
    blank_ = true;
}

void RangeDigest::Update(const void* bytes, size_t count) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    switch (kind_) {
        case kTextMd5:
            UpdateWithText(md5_, from, count);
            break;
        case kSha256:
            blank_ ? UpdateAroundFields(sha256_, from, count, position_, fields_)
                   : sha256_.Update(from, count);
            break;
        case kMd5:
            blank_ ? UpdateAroundFields(md5_, from, count, position_, fields_)
                   : md5_.Update(from, count);
            break;
    }
    position_ += count;
}

void RangeDigest::Final(uint8_t digest[32]) {
    std::memset(digest, 0, 32);
    kind_ == kSha256 ? sha256_.Final(digest) : md5_.Final(digest);
}

}  // namespace sfx
