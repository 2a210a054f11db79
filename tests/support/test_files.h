// What the tests of every tree share: a scratch folder removed at the end, whole-file reads
// and writes through the core's own disk stream, package pieces made by hand, hex and made-up
// text, and the test keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/little_endian.h"

namespace sfx {
class DsaSigningKey;
struct P256PublicKey;
}  // namespace sfx

namespace sfx::testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with everything in it at the end: `name`, the process's ID and a
// count, at the root of drive C: on Windows (outside whatever TEMP a test points elsewhere)
// and under the system's temporary folder elsewhere.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::wstring& name = L"sfx-unit");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const { return path_; }
    // The path of `name` inside the folder.
    std::wstring Path(const std::wstring& name) const;
    // Makes a subfolder and returns its path.
    std::wstring MakeFolder(const std::wstring& name) const;
    // Writes `bytes` as `name` and returns its path.
    std::wstring Write(const std::wstring& name, const Bytes& bytes) const;
    std::wstring Write(const std::wstring& name, const std::string& bytes) const;

  private:
    std::wstring path_;
};

// Removes a file or a folder with everything in it; what is missing is no error.
void RemoveTree(const std::wstring& path);

// A small PE image for the signing tests: headers (machine 0x14C gives a 32-bit optional
// header, 0x8664 a 64-bit one) with `checksum` in its CheckSum field and an empty
// certificate-table entry, then `bodySize` bytes of code.
Bytes PeImage(uint16_t machine, uint32_t checksum, size_t bodySize = 4000);
// Where the image's signing fields lie (as the tests compute them, apart from the code's).
size_t ChecksumOffset(const Bytes& image);
size_t CertificateEntryOffset(const Bytes& image);
// What a signing tool for Windows does to a file: pads it to 8 bytes, appends a certificate
// table of `certificateSize` bytes (or grows the one there), points the header's entry at it
// and writes a new CheckSum.
void SignForWindows(Bytes& file, uint32_t certificateSize);

// A directory chunk: a 4-letter tag, the body's length, the body.
Bytes Chunk(const char* tag, const Bytes& body);

// A package's pieces: `parts` one after the other; little-endian numbers; a directory's mode
// chunk; a listed file (name, then offset, length and time); a zlib record of a stored
// deflate block (`data` under 64 KiB) with its Adler-32.
Bytes Join(std::initializer_list<Bytes> parts);
Bytes Numbers(std::initializer_list<uint32_t> values);
Bytes Mode(const std::string& text = "extract");
Bytes File(const std::string& name, uint32_t offset, uint32_t length, uint32_t time);
Bytes ZlibStoredRecord(const Bytes& data);

// "hello" as a zlib stream with one stored deflate block, written out by hand: header
// 78 01, final stored block of 5 bytes (LEN 5, NLEN ~5), the bytes, Adler-32 062C0215.
extern const Bytes kStoredHello;

// Test key `index` (0 to 3) of keys/test, read once. A key that cannot be read throws, which
// GoogleTest reports as the failure of the test that asked for it.
const DsaSigningKey& TestKey(int index);

// P-256 signing for the tests, by Crypto++ alone (its ECDSA<ECP, SHA256> with random nonces,
// its SHA-256 and its key encoding), so that the core's verifier is held to another's work.
// Test key `index` (0 to 3) is keys/test/test-p256-private-N.pem; a key that cannot be read
// throws.
P256PublicKey TestP256PublicKey(int index);
// The key's ID: the first 8 bytes of SHA-256 of its SubjectPublicKeyInfo DER.
Bytes TestP256KeyId(int index);
// r || s (64 bytes) over `message`, which the signer hashes with SHA-256.
Bytes SignP256(const Bytes& message, int index);
// A P-256 block: r || s, the key ID, version 1, seven zero bytes, "QELSigEC".
Bytes P256Block(const Bytes& signature, const Bytes& keyId);
// Appends the block of test key `index` over all of `bytes`; when they are a PE image (as
// PeImage makes them), over the bytes with its CheckSum and certificate-table entry zeroed.
void AppendP256Signature(Bytes& bytes, int index);

// Whether two P-256 keys are the same point.
bool SameKey(const P256PublicKey& a, const P256PublicKey& b);

Bytes ReadAll(const std::wstring& path);
Bytes ToBytes(const std::string& text);

// Bytes as hex digits, small letters unless asked for capitals.
enum class HexCase { kLower, kUpper };
std::string Hex(const uint8_t* bytes, size_t count, HexCase letters = HexCase::kLower);
std::string Hex(const Bytes& bytes, HexCase letters = HexCase::kLower);
// Hex digits as bytes; "-", the tables' empty field, is none.
Bytes FromHex(const std::string& hex);

// Made-up text: `size` letters x; `size` bytes of words "w<n> " drawn by a linear
// congruential sequence from `seed` among `words` different ones (packers find much to
// shrink, but not all); `count` lines "line <i>" with CR LF.
Bytes Text(size_t size);
Bytes Text(size_t size, unsigned seed, unsigned words = 997);
Bytes TextLines(int count);

// A path of the source tree (given in the build's form) as this platform's code opens it.
std::wstring SourcePath(const std::string& path);

}  // namespace sfx::testing_support
