// Signature blocks that close a signed file, the MD5 digests of the signed range, the DSA
// check against the built-in public keys, and SHA-256 with the ECDSA P-256 check.
//
// A signed file is its signed range [0, block offset) followed by one block: raw (r, s and
// "QELSignd", 48 bytes, at the end or just before a PE certificate table), P-256 (r || s,
// the key's ID, the version, zeros and "QELSigEC", 88 bytes, where a raw block is found),
// hex (the same 40 bytes as a raw block's as text between two "QELSignA", 96 bytes) or
// digest (an MD5 as text between two "QEL_MD5a", 48 bytes). Text blocks may be followed by
// up to 99 bytes (a line end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/sfxformat.h"
#include "stream/stream.h"

namespace sfx {

enum SignatureKind : int {
    SIG_KIND_HEX = 0,
    SIG_KIND_RAW = 1,
    SIG_KIND_MD5 = 2,
    SIG_KIND_P256 = 3
};

// The keys a block is checked against, in the order tried. Key 3 signs hex blocks only, so a
// packager's raw blocks must be signed with key 1, 0 or 2.
constexpr int kRawBlockKeyOrder[] = {1, 0, 2};
constexpr int kHexBlockKeyOrder[] = {1, 3, 0, 2};

// One DSA public key with its domain parameters, unsigned big-endian.
struct DsaPublicKey {
    uint8_t p[128];
    uint8_t q[20];
    uint8_t g[128];
    uint8_t y[128];
};
constexpr int kBuiltInKeyCount = 4;

// An ECDSA public key on the curve P-256 (secp256r1): the affine point, each coordinate
// unsigned big-endian. Whether it is a point of the curve is checked by the verifier.
struct P256PublicKey {
    uint8_t x[32];
    uint8_t y[32];
};
constexpr size_t kP256SignatureSize = 64;  // r then s, 32 bytes each, big-endian
constexpr size_t kP256MaxDerSignatureSize = 72;
constexpr int kModernKeyCount = 4;

// The policy word's byte 0, bit 0: only P-256 blocks pass, whatever the DSA keys.
constexpr uint8_t kPolicyModernOnly = 0x01;

// What a check trusts: the four DSA keys (tried in the orders below), the policy word and
// four P-256 keys, each found by the ID a block names. A key of all zeros is an empty place.
struct TrustedKeys {
    DsaPublicKey dsa[kBuiltInKeyCount];
    uint8_t policy[4];
    P256PublicKey p256[kModernKeyCount];
};

// The keys as the stub's file carries them: a marker, then the keys, so that a tool can read
// them from the file and write others into a copy (no padding: the members are byte arrays).
struct KeySlot {
    char marker[kKeySlotMarkerSize];
    TrustedKeys keys;
};
static_assert(sizeof(KeySlot) == kKeySlotMarkerSize + kBuiltInKeyCount * sizeof(DsaPublicKey) + 4 +
                                     kModernKeyCount * sizeof(P256PublicKey) &&
                  sizeof(KeySlot) == 1892,
              "no padding");

// The stub's keys, built in from the key folder chosen when the build is configured.
extern const KeySlot kBuiltInKeySlot;
extern const DsaPublicKey (&kBuiltInKeys)[kBuiltInKeyCount];  // kBuiltInKeySlot.keys.dsa
extern const TrustedKeys& kBuiltInTrustedKeys;                // kBuiltInKeySlot.keys

bool IsModernOnly(const TrustedKeys& keys);

// Where a stub's key slot is, and which kind it is.
struct KeySlotPlace {
    uint64_t offset = 0;  // where the marker starts in the file
    // A slot of this release (with the policy and the P-256 places); false: an earlier stub's.
    bool modern = false;
};

// Reads the key slot of a stub's file, or of the stub at the start of a package: the one
// marker within the PE image (its headers and sections, never the archive behind them),
// "QELsetupKeySlot2" or an earlier stub's "QELsetupKeySlot1", whose slot holds the DSA keys
// alone (read as no P-256 keys and no policy). 0 with the keys; 1006 when the file is no PE
// image or holds no slot or more than one (of either kind); the stream's error when it
// cannot be read. `place`, when given, takes where the slot is and its kind.
Result ReadKeySlot(CGenFile& stream, TrustedKeys& keys, KeySlotPlace* place = nullptr);
// An empty slot (every DSA and P-256 key zero), as installed stubs carry until a package's
// keys are written into them: such a stub refuses every raw, hex and P-256 signature.
bool IsEmptyKeySlot(const TrustedKeys& keys);

// A P-256 key's SubjectPublicKeyInfo DER (91 bytes: a fixed prefix naming the curve, then
// 0x04, X and Y), and its ID, the first 8 bytes of SHA-256 of that DER.
constexpr size_t kP256SubjectPublicKeyInfoSize = 91;
void P256SubjectPublicKeyInfo(const P256PublicKey& key, uint8_t der[kP256SubjectPublicKeyInfoSize]);
void P256KeyId(const P256PublicKey& key, uint8_t id[kKeyIdSize]);

// The finders: 0 with the block's 40 signature bytes (or 16 digest bytes, or 64 bytes r || s
// and the key ID) and its offset, 0x2000000B when there is none. Outputs may be null and are
// written only on success.
Result FindRawSignatureBlock(CGenFile& stream, uint8_t* signature, uint32_t* blockOffset);
// A P-256 block with a version other than 1 or a reserved byte other than zero is none.
Result FindP256SignatureBlock(CGenFile& stream, uint8_t* signature, uint8_t* keyId,
                              uint32_t* blockOffset);
Result FindHexSignatureBlock(CGenFile& stream, uint8_t* signature, uint32_t* blockOffset);
Result FindDigestBlock(CGenFile& stream, uint8_t* digest, uint32_t* blockOffset);

// Where signing a PE image for Windows (Authenticode) rewrites its header: the optional
// header's CheckSum (4 bytes) and the certificate-table entry of its data directories (8
// bytes), whose place depends on a 32-bit or 64-bit image. False when the stream holds no PE
// image with those fields, under the same tests the raw-block finder makes.
struct PeSigningFields {
    uint32_t checksumOffset = 0;
    uint32_t certificateEntryOffset = 0;
};
bool FindPeSigningFields(CGenFile& stream, PeSigningFields& fields);

// The block that closes a file, as located.
struct LocatedBlock {
    SignatureKind kind = SIG_KIND_HEX;
    uint32_t offset = 0;
    // Raw and hex: the DSA r, s (40 bytes); digest: the MD5 (16); P-256: r || s (64).
    uint8_t value[kP256SignatureSize] = {};
    uint8_t keyId[kKeyIdSize] = {};  // P-256 only
};

// Locates the block that closes a file: tries raw, P-256, hex, then digest. 0, or 0x2000000B
// when none is found. The one place a closing block is looked for: a reader keeps what it
// found (SfxArchive does) rather than looking again.
Result LocateSignature(CGenFile& file, LocatedBlock& block);

// The part of a 64-byte block a hash holds between pieces, and the length fed so far.
struct HashBuffer {
    uint64_t length = 0;
    uint8_t bytes[64] = {};
    size_t held = 0;
};

// MD5 (RFC 1321), fed in pieces of any size.
class Md5 {
  public:
    Md5();
    void Update(const void* data, size_t length);
    // The digest of everything fed; the object is spent afterwards.
    void Final(uint8_t digest[16]);

  private:
    void Blocks(const uint8_t* bytes, size_t count);
    uint32_t state_[4];
    HashBuffer buffer_;
};

// The three file digests below come in two forms: one that opens the file by path for this
// one reading, and one that reads a stream the caller holds. A check whose bytes are used
// afterwards takes the second, on a file held open (CUFile::OpenForReadHeld), so that the
// bytes checked and the bytes used are read through one open file.
//
// MD5 of the first `length` bytes of a file; 0 or less counts from the end (0 is the whole
// file). 0x20000011 when the range is negative or longer than the file.
Result Md5OfFilePrefix(const std::wstring& path, uint8_t digest[16], int32_t length);
Result Md5OfFilePrefix(CGenFile& file, uint8_t digest[16], int32_t length);
// The digest a raw block signs over a file's first `length` bytes: their MD5 with the PE
// signing fields read as zeros when the range holds them, so that signing the file for
// Windows afterwards leaves it unchanged. One pass over the range. `plainDiffers` (may be
// null) tells whether those bytes are not all zero in the file, so that the plain MD5 of
// the range differs. 0x20000011 when the file is shorter than `length`.
Result Md5OfSignedRange(const std::wstring& path, uint32_t length, uint8_t digest[16],
                        bool* plainDiffers);
Result Md5OfSignedRange(CGenFile& file, uint32_t length, uint8_t digest[16], bool* plainDiffers);
// The same digest over a buffer.
void Md5OfSignedBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[16]);
// MD5 of only the bytes 0x20..0x7F, so line ends and encodings do not change it.
void Md5OfText(const uint8_t* bytes, uint32_t count, uint8_t digest[16]);
// Md5OfText of a file's first `length` bytes, streamed. 0x20000011 when the file is shorter.
Result Md5OfTextFilePrefix(const std::wstring& path, uint32_t length, uint8_t digest[16]);
Result Md5OfTextFilePrefix(CGenFile& file, uint32_t length, uint8_t digest[16]);
void Md5OfBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[16]);

// SHA-256 (FIPS 180-4), fed in pieces of any size.
class Sha256 {
  public:
    // A compression function: `count` whole 64-byte blocks into the eight state words.
    using BlockFunction = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count);

    // With the fastest compression function this processor has (the x86 SHA extensions where
    // cpuid reports them, else portable code).
    Sha256();
    // With the given one, so that tests and benchmarks can hold each to the other.
    explicit Sha256(BlockFunction blocks);
    void Update(const void* data, size_t length);
    // The digest of everything fed; the object is spent afterwards.
    void Final(uint8_t digest[32]);

  private:
    BlockFunction blocks_;
    uint32_t state_[8];
    HashBuffer buffer_;
};
void Sha256OfBuffer(const uint8_t* bytes, size_t count, uint8_t digest[32]);
// What a P-256 block signs: SHA-256 of a file's first `length` bytes with the PE signing
// fields read as zeros when the range holds them (as Md5OfSignedRange, with no plain-bytes
// fallback). One pass. 0x20000011 when the file is shorter than `length`.
Result Sha256OfSignedRange(CGenFile& file, uint32_t length, uint8_t digest[32]);
// The same digest over a buffer.
void Sha256OfSignedBuffer(const uint8_t* bytes, uint32_t count, uint8_t digest[32]);

// The digest a closing block signs, fed the range in pieces in file order as a writer makes
// it, so that nothing is read back: MD5 or SHA-256 with the PE signing fields as zeros (what
// Md5OfSignedRange and Sha256OfSignedRange give over the file), or MD5 of the text bytes
// (Md5OfTextFilePrefix). With no fields given, the plain MD5 or SHA-256 of the bytes fed.
class RangeDigest {
  public:
    enum Kind : int { kMd5, kSha256, kTextMd5 };
    explicit RangeDigest(Kind kind) : kind_(kind) {}
    // The fields to hash as zeros; given before any byte is fed.
    void BlankFields(const PeSigningFields& fields);
    void Update(const void* bytes, size_t count);
    // 16 bytes, or 32 for kSha256; the object is spent afterwards.
    void Final(uint8_t digest[32]);

  private:
    Kind kind_;
    Md5 md5_;
    Sha256 sha256_;
    PeSigningFields fields_;
    bool blank_ = false;
    uint64_t position_ = 0;
};

// Where the signing fields lie in a range that starts with the PE image `image` (as
// FindPeSigningFields over the range finds them), decided from the image alone. False when
// the answer depends on bytes after the image, which only an image whose headers run past
// its end makes; else true, with `found` and, when found, `fields`.
bool FindPeSigningFieldsAtStart(const uint8_t* image, uint32_t count, bool& found,
                                PeSigningFields& fields);

// The key from its uncompressed encoding, 0x04 then X then Y (65 bytes), or from X then Y
// (64 bytes). False for any other length or first byte (the compressed forms are refused).
bool P256PublicKeyFromBytes(const uint8_t* bytes, size_t length, P256PublicKey& key);

// 0 when the signature r || s is valid over the 32-byte digest for the key; 0x2000000B
// otherwise: r or s outside 1..n-1, a key that is not a point of the curve (or a coordinate
// not below p), a sum u1 G + u2 Q at infinity, or x(R) mod n other than r. Bounded time and
// no allocation on any input.
Result VerifyP256Signature(const uint8_t digest[32], const uint8_t signature[kP256SignatureSize],
                           const P256PublicKey& key);

// Reads an ECDSA signature in DER (a SEQUENCE of the INTEGERs r and s, as X.509 and most
// signing tools write it) into r || s. Strict: false for any other tag, a long-form or wrong
// length, a negative or non-minimal integer, an integer longer than 32 bytes, or bytes after
// the sequence. The range of r and s is the verifier's to check.
bool DecodeDerP256Signature(const uint8_t* der, size_t length,
                            uint8_t signature[kP256SignatureSize]);

// 0 when the 40-byte signature (r, s) is valid over the digest (read as one big-endian
// number) for the key: index 1, 2 or 3 selects that key, any other value key 0.
// 0x2000000B otherwise; r or s outside 1..q-1 is refused before any exponentiation.
Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          int keyIndex);
Result VerifyDsaSignature(const uint8_t* digest, uint32_t digestLength, const uint8_t* signature,
                          const DsaPublicKey& key);

// Checks the block that closes `file`, as LocateSignature located it there, against `keys`:
// raw blocks against DSA keys 1, 0, 2; hex blocks against 1, 3, 0, 2; P-256 blocks against the
// one P-256 key whose ID the block names (an ID no key has is refused); digest blocks by
// comparison. 0 when the file passes. With IsModernOnly(keys) every kind but P-256 is refused
// (0x2000000B). A raw block is checked over Md5OfSignedRange first and, only when that fails
// and the PE signing fields are not zero, over the plain MD5 of the range, as packages signed
// before Windows signing was allowed for are. `matchedKey`, when given, takes the index of the
// key that accepted within its kind's list (keys.dsa for raw and hex, keys.p256 for P-256), -1
// for none (and for a digest block, which no key signs).
Result VerifyFileSignature(CGenFile& file, const LocatedBlock& block, const TrustedKeys& keys,
                           int* matchedKey = nullptr);

}  // namespace sfx
