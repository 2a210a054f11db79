// String helpers shared by every part of the stub: 8-bit/wide conversion and the path join.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace sfx {

// A zero-filled 8-bit copy of `wide` (length + 1 bytes). Characters below 256 become the
// byte of the same value; any other character becomes '?'. Null when memory runs out.
std::unique_ptr<char[]> WideToNarrow(const std::wstring& wide);

// A zero-filled wide copy of `narrow` (length + 1 characters), each byte widened by value.
// Null when the size does not fit in 32 bits or memory runs out.
std::unique_ptr<wchar_t[]> NarrowToWide(const char* narrow, size_t length);
std::unique_ptr<wchar_t[]> NarrowToWide(const char* narrow);

// UTF-8 and wide text, for the tools and for file names on POSIX systems. Utf8FromWide
// writes U+FFFD for a value that is no character; WideFromUtf8 is false for bytes that are no
// valid UTF-8 (overlong forms and surrogates included).
std::string Utf8FromWide(const std::wstring& wide);
// A wide character's code as an unsigned number, whichever sign wchar_t has here.
inline uint32_t CodeOf(wchar_t c) {
    return static_cast<std::make_unsigned_t<wchar_t>>(c);
}
bool WideFromUtf8(const std::string& utf8, std::wstring& wide);
bool WideFromUtf8(const char* utf8, size_t length, std::wstring& wide);

// Joins a Windows folder and a name with one backslash between them. An empty folder gives
// the name; an empty name gives the folder. A folder in double quotes stays quoted: the
// closing quote moves behind the name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace sfx
