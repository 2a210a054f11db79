// 8-bit/wide conversion by value and the Windows path join.
#include "common/common.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace sfx {

std::unique_ptr<char[]> WideToNarrow(const std::wstring& wide) {
    // The zero fill puts the terminator at index wide.size() without a separate write.
    std::unique_ptr<char[]> out(new (std::nothrow) char[wide.size() + 1]());
    if (!out) return nullptr;
    for (size_t i = 0; i < wide.size(); ++i) {
        const auto code = CodeOf(wide[i]);
        // For example U+00E9 becomes the byte 0xE9, while U+20AC becomes '?'.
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
    // The opening quote is noted before the closing one is dropped, so the closing quote is put
    // back after the name: folder "C:\x" and name f give "C:\x\f".
    const bool quoted = out.front() == L'"';
    if (out.back() == L'"') out.pop_back();
    // No separator is added when the folder already ends with one or the name begins with one, so
    // only one backslash joins them.
    if ((out.empty() || out.back() != L'\\') && name.front() != L'\\') out += L'\\';
    out += name;
    if (quoted) out += L'"';
    return out;
}

}  // namespace sfx
