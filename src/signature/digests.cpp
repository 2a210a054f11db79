// Digests of a signed range: MD5 of a file's prefix, of a buffer, and of a buffer's text bytes
// only; MD5 and SHA-256 of a range with the PE signing fields read as zeros.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "signature/signature.h"
#include "signature/signed_range.h"

namespace sfx {
namespace {

// Big reads cost less than many small ones; the digest is the same.
constexpr uint32_t kHashPiece = 64 * 1024;

// Streams the first `length` bytes of a file through `update`, which may change the piece
// it is given; `length` must fit the file.
template <typename Update>
Result HashFilePrefix(CGenFile& file, int64_t length, Update update) {
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kHashPiece]);
    if (!piece) return kErrorNotEnoughMemory;
    file.Seek(0, kSeekStart);
    for (int64_t left = length; left > 0;) {
        const uint32_t n = left < kHashPiece ? static_cast<uint32_t>(left) : kHashPiece;
        uint32_t done = 0;
        file.Read(piece.get(), n, &done);
        // A file that ends early gives no digest: a digest of fewer bytes than asked for
        // would be a digest of another range.
        if (done == 0) return kBadData;
        assert(done <= n);
        update(piece.get(), done);
        left -= done;
    }
    return kOk;
}

// Zeroes the part of a field [field, field + size) that falls in a piece of `count` bytes
// read at `position`; true when any of those bytes was not zero.
bool BlankField(uint8_t* piece, uint64_t position, uint32_t count, uint64_t field, uint32_t size) {
    const uint64_t from = std::max(position, field);
    const uint64_t to = std::min(position + count, field + size);
    bool nonZero = false;
    for (uint64_t at = from; at < to; ++at) {
        nonZero |= piece[at - position] != 0;
        piece[at - position] = 0;
    }
    return nonZero;
}

// Feeds the first `length` bytes of a file to `hash` (MD5 or SHA-256) with the PE signing
// fields read as zeros when the range holds them; `differs` tells whether those bytes are
// not all zero in the file. The caller has checked that `length` fits the file.
template <typename Hash>
Result HashSignedRange(CGenFile& file, uint32_t length, Hash& hash, bool& differs) {
    PeSigningFields fields;
    const bool blank =
        FindPeSigningFields(file, fields) && uint64_t{fields.certificateEntryOffset} + 8 <= length;
    differs = false;
    uint64_t position = 0;
    return HashFilePrefix(file, length, [&](uint8_t* bytes, uint32_t n) {
        if (blank) {
            differs |= BlankField(bytes, position, n, fields.checksumOffset, 4);
            differs |= BlankField(bytes, position, n, fields.certificateEntryOffset, 8);
        }
        hash.Update(bytes, n);
        position += n;
    });
}

// The same over a buffer, fed around the fields instead of copied.
template <typename Hash>
void HashSignedBuffer(const uint8_t* bytes, uint32_t count, Hash& hash) {
    PeSigningFields fields;
    CMFile view;  // only read through, never written
    const bool blank = view.Attach(const_cast<uint8_t*>(bytes), count) &&
                       FindPeSigningFields(view, fields) &&
                       uint64_t{fields.certificateEntryOffset} + 8 <= count;
    view.Close();
    if (blank) {
        UpdateAroundFields(hash, bytes, count, 0, fields);
    } else {
        hash.Update(bytes, count);
    }
}

}  // namespace

void Md5OfBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[16]) {
    Md5 md5;
    md5.Update(bytes, count);
    md5.Final(digest);
}

void Md5OfText(const uint8_t* bytes, uint32_t count, uint8_t digest[16]) {
    Md5 md5;
    UpdateWithText(md5, bytes, count);
    md5.Final(digest);
}

Result Md5OfFilePrefix(const std::wstring& path, uint8_t digest[16], int32_t length) {
    std::memset(digest, 0, kDigestSize);
    CUFile file;
    if (!file.OpenForRead(path)) return file.LastError();
    return Md5OfFilePrefix(file, digest, length);
}

Result Md5OfFilePrefix(CGenFile& file, uint8_t digest[16], int32_t length) {
    std::memset(digest, 0, kDigestSize);
    const int64_t size = file.GetSize();
    const int64_t wanted = length <= 0 ? size + length : length;
    if (wanted < 0 || wanted > size) return kBadData;

    Md5 md5;
    const Result hashed = HashFilePrefix(
        file, wanted, [&](const uint8_t* bytes, uint32_t n) { md5.Update(bytes, n); });
    if (hashed != kOk) return hashed;
    md5.Final(digest);
    return kOk;
}

Result Md5OfTextFilePrefix(const std::wstring& path, uint32_t length, uint8_t digest[16]) {
    CUFile file;
    if (!file.OpenForRead(path)) return file.LastError();
    return Md5OfTextFilePrefix(file, length, digest);
}

Result Md5OfTextFilePrefix(CGenFile& file, uint32_t length, uint8_t digest[16]) {
    if (length > file.GetSize()) return kBadData;
    Md5 md5;
    const Result hashed = HashFilePrefix(
        file, length, [&](const uint8_t* bytes, uint32_t n) { UpdateWithText(md5, bytes, n); });
    if (hashed != kOk) return hashed;
    md5.Final(digest);
    return kOk;
}

Result Md5OfSignedRange(const std::wstring& path, uint32_t length, uint8_t digest[16],
                        bool* plainDiffers) {
    std::memset(digest, 0, kDigestSize);
    if (plainDiffers) *plainDiffers = false;
    CUFile file;
    if (!file.OpenForRead(path)) return file.LastError();
    return Md5OfSignedRange(file, length, digest, plainDiffers);
}

Result Md5OfSignedRange(CGenFile& file, uint32_t length, uint8_t digest[16], bool* plainDiffers) {
    std::memset(digest, 0, kDigestSize);
    if (plainDiffers) *plainDiffers = false;
    if (length > file.GetSize()) return kBadData;
    Md5 md5;
    bool differs = false;
    const Result hashed = HashSignedRange(file, length, md5, differs);
    if (hashed != kOk) return hashed;
    md5.Final(digest);
    if (plainDiffers) *plainDiffers = differs;
    return kOk;
}

void Md5OfSignedBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[16]) {
    Md5 md5;
    HashSignedBuffer(bytes, count, md5);
    md5.Final(digest);
}

Result Sha256OfSignedRange(CGenFile& file, uint32_t length, uint8_t digest[32]) {
    std::memset(digest, 0, 32);
    if (length > file.GetSize()) return kBadData;
    Sha256 sha;
    bool differs = false;  // unused: a P-256 block has no plain-bytes reading
    const Result hashed = HashSignedRange(file, length, sha, differs);
    if (hashed != kOk) return hashed;
    sha.Final(digest);
    return kOk;
}

void Sha256OfSignedBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[32]) {
    Sha256 sha;
    HashSignedBuffer(bytes, count, sha);
    sha.Final(digest);
}

}  // namespace sfx
