// 8-bit/wide conversion by value and the Windows path join.
#include "common/common.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace sfx {

std::unique_ptr<char[]> WideToNarrow(const std::wstring& wide) {
    std::unique_ptr<char[]> out(new (std::nothrow) char[wide.size() + 1]());
    if (!out) return nullptr;
    for (size_t i = 0; i < wide.size(); ++i) {
        const auto code = static_cast<uint32_t>(wide[i]);
        out[i] = code < 256 ? static_cast<char>(code) : '?';
    }
    return out;
}

std::unique_ptr<wchar_t[]> NarrowToWide(const char* narrow, size_t length) {
    // The count of wide characters, terminator included, must stay a 32-bit byte size.
    if (length >= UINT32_MAX / sizeof(wchar_t)) return nullptr;
    std::unique_ptr<wchar_t[]> out(new (std::nothrow) wchar_t[length + 1]());
    if (!out) return nullptr;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(narrow[i]);
    return out;
}

std::unique_ptr<wchar_t[]> NarrowToWide(const char* narrow) {
    return NarrowToWide(narrow, std::strlen(narrow));
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    std::wstring out = folder;
    if (name.empty()) return out;
    const bool quoted = out.front() == L'"';
    if (out.back() == L'"') out.pop_back();
    if ((out.empty() || out.back() != L'\\') && name.front() != L'\\') out += L'\\';
    out += name;
    if (quoted) out += L'"';
    return out;
}

bool WideFromUtf8(const std::string& utf8, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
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
        if (i + more >= utf8.size() && more > 0) return false;  // cut short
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

std::string Utf8FromWide(const std::wstring& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto code = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {  // UTF-16: a surrogate pair
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace sfx
