// PEM blocks and DER elements of key files.
#include "der.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace sfx::der {

// Only the BEGIN line is looked for, so a block that has no END line still counts here; PemBody is
// the stricter test.
bool HasPemBlock(const std::string& pem, const char* label) {
    return pem.find(std::string("-----BEGIN ") + label + "-----") != std::string::npos;
}

bool PemBody(const std::string& pem, const char* label, Bytes& body) {
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string end = std::string("-----END ") + label + "-----";
    const size_t from = pem.find(begin);
    if (from == std::string::npos) return false;
    // The END search starts at the BEGIN line, so an END line that comes before the block cannot
    // close it.
    const size_t to = pem.find(end, from);
    if (to == std::string::npos) return false;
    // The text between the two marker lines, line breaks included; the Base64Decoder skips those
    // as it decodes.
    const std::string text = pem.substr(from + begin.size(), to - from - begin.size());
    std::string decoded;
    const CryptoPP::StringSource source(
        text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    body.assign(decoded.begin(), decoded.end());
    // A block whose text decodes to no bytes is treated as no block at all.
    return !body.empty();
}

std::string ToPem(const Bytes& body, const char* label) {
    std::string base64;
    const CryptoPP::StringSource source(
        body.data(), body.size(), true,
        new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), true, 64));
    return std::string("-----BEGIN ") + label + "-----\n" + base64 + "-----END " + label +
           "-----\n";
}

bool Reader::PeekTag(uint8_t& tag) const {
    if (left_ == 0) return false;
    tag = at_[0];
    return true;
}

bool Reader::Read(uint8_t tag, Reader& contents) {
    // A tag byte and a length byte at least; on a wrong tag or any later failure the reader stays
    // where it was.
    if (left_ < 2 || at_[0] != tag) return false;
    size_t length = at_[1];
    size_t header = 2;
    if (length & 0x80) {
        // Long form, at most two length bytes: no key file comes near 64 KiB.
        const size_t count = length & 0x7F;
        // Example: 30 82 01 00 gives count 2, length 256 and header 4. A count of 0 or above 2 is
        // refused.
        if (count == 0 || count > 2 || left_ < 2 + count) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | at_[2 + i];
        header += count;
    }
    // The check above keeps header no larger than left_, so this subtraction cannot wrap.
    if (length > left_ - header) return false;
    // contents points into the same buffer and is only usable while that buffer lives.
    contents = Reader(at_ + header, length);
    at_ += header + length;
    left_ -= header + length;
    return true;
}

bool Reader::Read(uint8_t tag, Bytes& contents) {
    Reader inner(nullptr, 0);
    if (!Read(tag, inner)) return false;
    contents.assign(inner.Data(), inner.Data() + inner.Size());
    return true;
}

Bytes Element(uint8_t tag, const Bytes& contents) {
    Bytes out = {tag};
    const size_t n = contents.size();
    // Short form below 128, then one or two length bytes: 200 gives 81 C8, 300 gives 82 01 2C, the
    // same forms Read accepts.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

}  // namespace sfx::der
