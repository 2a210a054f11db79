// UTF-8 read into wide text. The stub reads entry paths this way; what takes or gives a
// std::string lives in utf8_narrow.cpp, so that a link of the stub never pulls in the C++
// runtime's narrow string code (about 18 KB of the 32-bit stub).
#include <cstdint>

#include "common/common.h"

namespace sfx {

bool WideFromUtf8(const char* utf8, size_t length, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < length;) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int more = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            more = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            more = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            more = 3;
        } else {
            return false;
        }
        if (i + more >= length && more > 0) return false;  // cut short
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no text.
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        if (code > 0xFFFF && sizeof(wchar_t) == 2) {  // UTF-16: a surrogate pair
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += 1 + more;
    }
    return true;
}

}  // namespace sfx
