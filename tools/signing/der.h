// PEM text and the few DER shapes key files hold, read and written by hand so that a key of
// another kind or curve can be named in the error. Private to the signing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sfx::der {

using Bytes = std::vector<uint8_t>;

// The bytes between "-----BEGIN label-----" and "-----END label-----", base64-decoded. False
// when there is no such block or it decodes to nothing.
bool PemBody(const std::string& pem, const char* label, Bytes& body);
// The bytes as a PEM block, 64 characters a line.
std::string ToPem(const Bytes& body, const char* label);
// Whether the text holds a block with this label.
bool HasPemBlock(const std::string& pem, const char* label);

// DER tags used by key files.
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kContext0 = 0xA0;
constexpr uint8_t kContext1 = 0xA1;

// Reads DER elements one after the other from a span of bytes. Every length is checked
// against what is left, so a damaged file fails a read, never reads beyond the span.
class Reader {
  public:
    Reader(const uint8_t* bytes, size_t count) : at_(bytes), left_(count) {}
    explicit Reader(const Bytes& bytes) : Reader(bytes.data(), bytes.size()) {}

    // The next element when its tag is `tag`: its contents. False (nothing read) otherwise.
    bool Read(uint8_t tag, Reader& contents);
    bool Read(uint8_t tag, Bytes& contents);
    // The next element's tag; false at the end.
    bool PeekTag(uint8_t& tag) const;
    bool AtEnd() const { return left_ == 0; }
    const uint8_t* Data() const { return at_; }
    size_t Size() const { return left_; }

  private:
    const uint8_t* at_;
    size_t left_;
};

// One element: the tag, its length, the contents.
Bytes Element(uint8_t tag, const Bytes& contents);

}  // namespace sfx::der
